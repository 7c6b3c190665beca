#pragma once

class FindBar;
class PaneSaving;
class QBoxLayout;
class QWidget;
class TextPane;

// A pane's find bar and its saving, placed under the pane in the panel's
// layout, so the window above keeps its layout and no text is covered.
struct PaneTools {
    FindBar *findBar;
    PaneSaving *saving;
};

// Ctrl+F and Ctrl+S work anywhere in `page` (the pane's page; without one,
// the panel's widget), on this pane: in the pane itself, and after a press
// of any button beside it.
PaneTools addPaneTools(TextPane &pane, QBoxLayout &panel, QWidget *page = nullptr);
