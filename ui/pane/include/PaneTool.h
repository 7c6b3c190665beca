#pragma once

#include <QAction>
#include <QPointer>

// How a tool shows on a pane: at the end of its context menu with its key, or
// as a key alone.
enum class PaneToolListing { InContextMenu, KeyOnly };

// A tool of a pane: an action that acts on the pane from outside it (finding
// in it, saving it: ui/panetools). The pane does not own it.
struct PaneTool {
    QPointer<QAction> action;
    PaneToolListing listing;
};
