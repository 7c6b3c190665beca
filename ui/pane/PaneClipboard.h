#pragma once

#include <QString>

class TextDocument;

// The clipboard's part in a pane's edits: Copy, Cut and Paste of a document's
// selection, as the pane's keys, menu and drops use them.
namespace PaneClipboard {

// Pasted and dropped text gets the pane's line breaks, as received text does.
QString withLineFeeds(QString text);

void copy(const TextDocument &document);
void cut(TextDocument &document);
void paste(TextDocument &document);

} // namespace PaneClipboard
