// A page's history of replies as the "Replies" list shows it: a row per reply
// or connection event, its columns, and under each reply its outline, read
// lazily from the reply's kept text a node at a time.
#pragma once

#include "ReplyOutline.h"

#include <QAbstractItemModel>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class ReplyTexts;

namespace history {
class ReplyHistory;
}

class ReplyListModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { Number, Request, Sent, FirstByte, LastByte, Size, Root, Check, ColumnCount };
    // A node shows this many children at a time, then a "more" node.
    static constexpr std::int64_t kChildrenAtATime = 1000;

    ReplyListModel(const history::ReplyHistory &history, const ReplyTexts &texts, QObject *parent = nullptr);
    ~ReplyListModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The history's row an index belongs to (a reply's, or one of its nodes').
    qsizetype historyRow(const QModelIndex &index) const;
    // Whether the index is an outline node, and the "more" node.
    bool isNode(const QModelIndex &index) const;
    bool isMore(const QModelIndex &index) const;
    // [begin, end) of what the index stands for, in units from its reply's
    // first character: the whole reply, or an element; nothing for other rows.
    std::optional<std::pair<qint64, qint64>> range(const QModelIndex &index) const;
    // The "more" node's next thousand, in its place.
    void showMore(const QModelIndex &more);

private:
    struct Node {
        replies::OutlineNode element;
        Node *parent = nullptr; // null under the reply's row
        qsizetype historyRow = 0;
        int row = 0; // among its parent's children
        std::vector<Node *> children;
        std::int64_t nextChild = 0; // the first child not read yet
        bool fetched = false;
        bool more = false; // the "more" node
    };
    struct Outline {
        std::deque<Node> nodes;
        Node *root = nullptr;
        bool fetched = false;
    };

    Node *nodeOf(const QModelIndex &index) const { return static_cast<Node *>(index.internalPointer()); }
    QString cellText(qsizetype row, int column) const;
    QString nodeText(const Node &node) const;
    bool hasOutline(qsizetype row) const;
    // Reads up to a thousand more children of `node` into it.
    void readChildren(Node &node, const QModelIndex &index);

    const history::ReplyHistory &m_history;
    const ReplyTexts &m_texts;
    int m_shown = 0; // rows the views have been told of
    mutable std::unordered_map<qsizetype, Outline> m_outlines;
};
