#pragma once

#include "TextPane.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QAction;
class QObject;

// A tool's action on `pane`, owned by `owner`: named `name` (its menu entry
// has the same name), running `act` when the tester chooses it from the
// pane's context menu or presses `key` in the pane.
QAction *addToolAction(TextPane &pane, QObject &owner, const char *name, const QString &text,
                       const QList<QKeySequence> &keys, TextPane::ToolListing listing, std::function<void()> act);
