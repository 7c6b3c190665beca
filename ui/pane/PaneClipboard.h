#pragma once

#include "TextStore.h"

#include <QString>

class TextDocument;

// The clipboard's part in a pane's edits: Copy, Cut and Paste of a document's
// selection, as the pane's keys, menu and drops use them.
namespace PaneClipboard {

// Pasted and dropped text gets the pane's line breaks, as received text does.
QString withLineFeeds(QString text);

void copy(const TextDocument &document);
// Any text as Copy puts a selection: a long one from the snapshot itself.
void copyText(const TextStore::Snapshot &text);
void cut(TextDocument &document);
void paste(TextDocument &document);

} // namespace PaneClipboard
