#pragma once

class FindBar;
class PaneSaving;
class QBoxLayout;
class TextPane;

// A pane's find bar and its saving, placed under the pane in the panel's
// layout, so the window above keeps its layout and no text is covered.
struct PaneTools {
    FindBar *findBar;
    PaneSaving *saving;
};

PaneTools addPaneTools(TextPane &pane, QBoxLayout &panel);
