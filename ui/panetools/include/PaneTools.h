#pragma once

class FindBar;
class PaneComparing;
class PaneSaving;
class QBoxLayout;
class QWidget;
class TextPane;

// The pane tools: everything that acts on a pane from outside it. The Options
// group's Clear, Line and Clip, which the window's buttons call, and the
// pane's own actions (Find, Save As, Compare with file…), which add themselves
// to the pane (ToolAction.h) and which addPaneTools() sets under it.

// Clear: the pane emptied (its undo steps too; a full pane takes text again).
void clearPane(TextPane &pane);
// Line: an empty line at the end, two line breaks as received text has them.
void addLineToPane(TextPane &pane);
// Clip: the whole text copied to the clipboard, and left selected.
void clipPane(TextPane &pane);

// A pane's find bar and its saving, placed under the pane in the panel's
// layout, so the window above keeps its layout and no text is covered, and
// its comparing with a file.
struct PaneTools {
    FindBar *findBar;
    PaneSaving *saving;
    PaneComparing *comparing;
};

// Ctrl+F and Ctrl+S work anywhere in `page` (the pane's page; without one,
// the panel's widget), on this pane: in the pane itself, and after a press
// of any button beside it.
PaneTools addPaneTools(TextPane &pane, QBoxLayout &panel, QWidget *page = nullptr);
