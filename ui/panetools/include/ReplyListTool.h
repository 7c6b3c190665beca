#pragma once

class QBoxLayout;
class QWidget;
class ReplyList;
class ReplyTexts;
class TextPane;

namespace history {
class ReplyHistory;
}

// The page's "Replies" list beside its pane, inside the pane's panel (a
// splitter between the two; the window above keeps its layout), hidden at
// first. Ctrl+R anywhere on `page`, or "Replies" in the pane's context menu,
// shows it and goes to it; again, hides it.
ReplyList *addReplyList(TextPane &pane, QBoxLayout &panel, QWidget &page, history::ReplyHistory &history,
                        ReplyTexts &texts);
