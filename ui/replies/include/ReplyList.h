// The "Replies" list of a page: its history as a tree view beside the pane,
// each reply's outline under it. Enter (or a double click) on a reply or one
// of its elements selects it in the pane while the reply is still there as it
// came, and opens it in a viewer otherwise; the context menu copies or saves
// one reply, asks to compare two, and clears the list.
#pragma once

#include "TextStore.h"

#include <QWidget>

#include <optional>

class QAction;
class QTreeView;
class ReplyListModel;
class ReplyTexts;
class TextPane;

namespace history {
class ReplyHistory;
}

class ReplyList : public QWidget {
    Q_OBJECT

public:
    ReplyList(history::ReplyHistory &history, ReplyTexts &texts, TextPane &pane, QWidget *parent = nullptr);
    ~ReplyList() override;

    QTreeView &view() const { return *m_view; }
    ReplyListModel &model() const { return *m_model; }

    // What Enter does on the row or node.
    void activate(const QModelIndex &index);
    // The reply's text as received, if it is kept.
    std::optional<TextStore::Snapshot> replyText(qsizetype historyRow) const;
    // "Reply 3: ShowCatalog at 12:01:02.345", as the viewer and a comparison head it.
    QString heading(qsizetype historyRow) const;
    // The replies selected, in the list's order.
    std::vector<qsizetype> selectedReplies() const;

    void copyReply(qsizetype historyRow);
    void clearList();

signals:
    // Save reply as… with the reply's text and a name to suggest.
    void saveRequested(const TextStore::Snapshot &text, const QString &suggestedName);
    // Ctrl+D or "Compare with…" on two replies.
    void compareRequested(const QString &leftHeading, const TextStore::Snapshot &left, const QString &rightHeading,
                          const TextStore::Snapshot &right);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void openViewer(qsizetype historyRow, qint64 begin, qint64 end);
    void compareSelected();
    void spanNodes(const QModelIndex &parent, int first, int last);

    history::ReplyHistory &m_history;
    ReplyTexts &m_texts;
    TextPane &m_pane;
    ReplyListModel *m_model; // child of this
    QTreeView *m_view;       // child of this
    QAction *m_compare;      // child of this: Ctrl+D and the menu's entry
};
