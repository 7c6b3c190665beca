/*
 * Presents a reply history as a Qt tree model. Top-level rows are history rows, counted in m_shown
 * as the history's signals announce them, and each reply whose text is kept gets one child, the
 * root of its outline. Outline nodes live in a per-row deque in m_outlines, and each node's
 * address is the internal pointer of its indexes; top-level indexes carry a null pointer. Views
 * drive the reading through hasChildren, canFetchMore and fetchMore, which read the root first and
 * then a node's children up to kChildrenAtATime at a time, followed by a "more" node that showMore
 * replaces with the next batch. A history clear resets the model and drops every outline.
 */
#include "ReplyListModel.h"

#include "ReplyHistory.h"
#include "ReplyTexts.h"
#include "SnapshotReplyText.h"

#include <QDateTime>

#include <limits>

namespace {

using history::ReplyRecord;
using history::RowKind;

// Shown in a cell whose value is missing, such as a reply with no send record or a byte that has
// not come.
const QString kNothing = QStringLiteral("–");

// Milliseconds from a send to a byte: a tenth of one where it is short.
QString millisecondsText(qint64 nanoseconds)
{
    const double ms = double(nanoseconds) / 1e6;
    // Nanoseconds become milliseconds with one decimal below 100 ms: 12,345,678 ns gives "12.3",
    // and 150,000,000 ns gives "150".
    return QString::number(ms, 'f', ms < 100 ? 1 : 0);
}

} // namespace

ReplyListModel::ReplyListModel(const history::ReplyHistory &history, const ReplyTexts &texts, QObject *parent)
    : QAbstractItemModel(parent), m_history(history), m_texts(texts)
{
    // Qt counts rows in int, so a history beyond INT_MAX rows shows only its first INT_MAX rows.
    const int limit = std::numeric_limits<int>::max();
    connect(&history, &history::ReplyHistory::rowsAppended, this, [this, limit](qsizetype, qsizetype last) {
        // Only rows past m_shown are announced. With m_shown 3 and last 5, rows 3 to 5 are
        // inserted and m_shown becomes 6; a repeated or older range inserts nothing.
        const int shown = int(std::min<qsizetype>(last + 1, limit));
        if (shown <= m_shown)
            return;
        beginInsertRows({}, m_shown, shown - 1);
        m_shown = shown;
        endInsertRows();
    });
    connect(&history, &history::ReplyHistory::rowsChanged, this, [this](qsizetype first, qsizetype last) {
        // Changes to rows the views were not yet told of are dropped, and the range is cut at the
        // last shown row; only top-level cells are refreshed, not outline nodes under them.
        if (first >= m_shown)
            return;
        emit dataChanged(index(int(first), 0), index(int(std::min<qsizetype>(last, m_shown - 1)), ColumnCount - 1));
    });
    connect(&history, &history::ReplyHistory::aboutToClear, this, [this] { beginResetModel(); });
    connect(&history, &history::ReplyHistory::cleared, this, [this] {
        // The outlines are dropped between beginResetModel and endResetModel, so nodes are freed
        // only after views were told their indexes are going.
        m_outlines.clear();
        m_shown = 0;
        endResetModel();
    });
}

ReplyListModel::~ReplyListModel() = default;

QModelIndex ReplyListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < m_shown ? createIndex(row, column, nullptr) : QModelIndex();
    if (const Node *node = nodeOf(parent)) {
        if (std::size_t(row) >= node->children.size())
            return {};
        return createIndex(row, column, node->children[std::size_t(row)]);
    }
    // Under a reply's row there is at most one child, its outline root, and only once fetchMore
    // has read it.
    const auto outline = m_outlines.find(parent.row());
    if (row != 0 || outline == m_outlines.end() || !outline->second.root)
        return {};
    return createIndex(0, column, outline->second.root);
}

QModelIndex ReplyListModel::parent(const QModelIndex &child) const
{
    // A node's parent is another node, at the row it was given among its siblings; for the root it
    // is the reply's top-level row at historyRow.
    const Node *node = child.isValid() ? nodeOf(child) : nullptr;
    if (!node)
        return {};
    if (node->parent)
        return createIndex(node->parent->row, 0, node->parent);
    return createIndex(int(node->historyRow), 0, nullptr);
}

int ReplyListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_shown;
    // Only column 0 has children, as a tree view expects.
    if (parent.column() != 0)
        return 0;
    if (const Node *node = nodeOf(parent))
        return int(node->children.size());
    const auto outline = m_outlines.find(parent.row());
    return outline != m_outlines.end() && outline->second.root ? 1 : 0;
}

int ReplyListModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool ReplyListModel::hasOutline(qsizetype row) const
{
    // A reply can show an outline only with a root position, a known text end and its text still
    // kept by ReplyTexts; once the text is given up, the row no longer offers to expand.
    const ReplyRecord &record = m_history.row(row);
    return record.kind == RowKind::Reply && record.verdict.rootBegin >= 0 && record.textEnd >= 0 &&
           m_texts.text(record.textBegin, record.textEnd).has_value();
}

bool ReplyListModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_shown > 0;
    if (parent.column() != 0)
        return false;
    if (const Node *node = nodeOf(parent))
        return !node->more && node->element.children > 0;
    // A reply's row reports children before its outline is read, so a view offers to expand it and
    // then calls fetchMore.
    return hasOutline(parent.row());
}

bool ReplyListModel::canFetchMore(const QModelIndex &parent) const
{
    if (!parent.isValid() || parent.column() != 0)
        return false;
    // A node is fetched once; later batches of its children come through showMore instead.
    if (const Node *node = nodeOf(parent))
        return !node->more && !node->fetched && node->element.children > 0;
    const auto outline = m_outlines.find(parent.row());
    return (outline == m_outlines.end() || !outline->second.fetched) && hasOutline(parent.row());
}

void ReplyListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    if (Node *node = nodeOf(parent)) {
        readChildren(*node, parent);
        return;
    }
    const qsizetype row = parent.row();
    Outline &outline = m_outlines[row];
    // Marked fetched before reading, so a text no longer kept or a reply with no readable root is
    // not read again on each expand.
    outline.fetched = true;
    const ReplyRecord &record = m_history.row(row);
    const auto kept = m_texts.text(record.textBegin, record.textEnd);
    if (!kept)
        return;
    // The reader sees the reply's text from its first character, textEnd minus textBegin units
    // long, inside the stretch's snapshot.
    const SnapshotReplyText text(*kept->snapshot, kept->start, qsizetype(record.textEnd - record.textBegin));
    const replies::OutlineReader reader(record.verdict, m_history.outlineOf(row), text);
    const std::optional<replies::OutlineNode> root = reader.root();
    if (!root)
        return;
    beginInsertRows(parent, 0, 0);
    // Adding at the deque's end leaves every earlier node's address, held in indexes and children
    // lists, where it was.
    Node &node = outline.nodes.emplace_back();
    node.element = *root;
    node.historyRow = row;
    outline.root = &node;
    endInsertRows();
}

void ReplyListModel::readChildren(Node &node, const QModelIndex &index)
{
    node.fetched = true;
    const ReplyRecord &record = m_history.row(node.historyRow);
    const auto kept = m_texts.text(record.textBegin, record.textEnd);
    if (!kept)
        return;
    const SnapshotReplyText text(*kept->snapshot, kept->start, qsizetype(record.textEnd - record.textBegin));
    const replies::OutlineReader reader(record.verdict, m_history.outlineOf(node.historyRow), text);
    const std::vector<replies::OutlineNode> children = reader.children(node.element, node.nextChild, kChildrenAtATime);
    node.nextChild += std::int64_t(children.size());
    const bool more = !children.empty() && node.nextChild < node.element.children;
    if (children.empty())
        return;
    // Inserting into or looking up the map leaves references to other outlines and their nodes
    // valid.
    Outline &outline = m_outlines[node.historyRow];
    const int first = int(node.children.size());
    // With 2500 children, the first read takes children 0 to 999 and inserts rows 0 to 1000, row
    // 1000 being the "more" node; showMore then inserts rows 1000 to 2000, and the last read takes
    // 2000 to 2499 with no "more" node, inserting rows 2000 to 2499.
    beginInsertRows(index, first, first + int(children.size()) + (more ? 1 : 0) - 1);
    for (const replies::OutlineNode &element : children) {
        Node &child = outline.nodes.emplace_back();
        child.element = element;
        child.parent = &node;
        child.historyRow = node.historyRow;
        // The child's position among its siblings, which parent() uses to rebuild the parent's
        // index.
        child.row = int(node.children.size());
        node.children.push_back(&child);
    }
    if (more) {
        Node &child = outline.nodes.emplace_back();
        child.parent = &node;
        child.historyRow = node.historyRow;
        child.row = int(node.children.size());
        child.more = true;
        node.children.push_back(&child);
    }
    endInsertRows();
}

void ReplyListModel::showMore(const QModelIndex &more)
{
    Node *node = more.isValid() ? nodeOf(more) : nullptr;
    if (!node || !node->more || !node->parent)
        return;
    Node &parent = *node->parent;
    // Taken before the removal, while the "more" index is still valid.
    const QModelIndex parentIndex = more.parent();
    // The "more" node gives way to the next children (and a "more" of its own).
    beginRemoveRows(parentIndex, node->row, node->row);
    // The "more" node is always its parent's last child, so pop_back removes exactly it, and
    // readChildren appends the next batch from that same row.
    parent.children.pop_back();
    endRemoveRows();
    readChildren(parent, parentIndex);
}

qsizetype ReplyListModel::historyRow(const QModelIndex &index) const
{
    // -1 for an invalid index; range treats a negative row as no reply.
    if (!index.isValid())
        return -1;
    if (const Node *node = nodeOf(index))
        return node->historyRow;
    return index.row();
}

bool ReplyListModel::isNode(const QModelIndex &index) const
{
    return index.isValid() && nodeOf(index) != nullptr;
}

bool ReplyListModel::isMore(const QModelIndex &index) const
{
    return isNode(index) && nodeOf(index)->more;
}

std::optional<std::pair<qint64, qint64>> ReplyListModel::range(const QModelIndex &index) const
{
    const qsizetype row = historyRow(index);
    if (row < 0)
        return std::nullopt;
    const ReplyRecord &record = m_history.row(row);
    if (record.kind != RowKind::Reply || record.textEnd < 0)
        return std::nullopt;
    const Node *node = nodeOf(index);
    // The reply's own row covers its whole text, from 0 to its length in units.
    if (!node)
        return std::pair<qint64, qint64>(0, record.textEnd - record.textBegin);
    if (node->more)
        return std::nullopt;
    // A negative element end is taken as the end of the reply's text.
    const qint64 end = node->element.end >= 0 ? node->element.end : record.textEnd - record.textBegin;
    return std::pair<qint64, qint64>(node->element.begin, end);
}

QString ReplyListModel::nodeText(const Node &node) const
{
    // With nextChild 2000 of 2500 children this reads "more: children 2001 to 2500 of 2500"; the
    // upper bound is clipped to the child count.
    if (node.more)
        return tr("more: children %1 to %2 of %3")
            .arg(node.parent->nextChild + 1)
            .arg(std::min(node.parent->nextChild + kChildrenAtATime, node.parent->element.children))
            .arg(node.parent->element.children);
    QString text = node.element.name;
    if (!node.element.label.isEmpty())
        text += QStringLiteral(" \"%1\"").arg(node.element.label);
    const std::int64_t children = node.element.children;
    text += children == 1 ? tr(", 1 child") : tr(", %1 children").arg(children);
    return text;
}

QString ReplyListModel::cellText(qsizetype row, int column) const
{
    const ReplyRecord &record = m_history.row(row);
    // Connection events fill only the Check column, with the history's text for the event.
    if (record.kind == RowKind::Connection)
        return column == Check ? m_history.eventText(record) : QString();
    const history::SendRecord *send = m_history.sendOf(record);
    switch (column) {
    case Number:
        return QString::number(record.number);
    case Request:
        return send ? m_history.requestName(*send) : kNothing;
    case Sent:
        return send ? QDateTime::fromMSecsSinceEpoch(send->wallTime).toString(QStringLiteral("HH:mm:ss.zzz"))
                    : kNothing;
    case FirstByte:
        // Byte times are measured from the send's at, in nanoseconds; a negative time means the
        // byte has not come and shows the dash.
        return send && record.firstByte >= 0 ? millisecondsText(record.firstByte - send->at) : kNothing;
    case LastByte:
        // A reply still arriving has no last byte yet, shown as an ellipsis rather than the dash.
        if (record.verdict.state == replies::ReplyState::Arriving)
            return QStringLiteral("…");
        return send && record.lastByte >= 0 ? millisecondsText(record.lastByte - send->at) : kNothing;
    case Size: {
        const QString bytes = QString::number(record.verdict.bytes);
        // The size stays the verdict's byte count even after the reply's text was dropped to keep
        // ReplyTexts within its bound; the note says so.
        return record.textBegin >= 0 && m_texts.wasGivenUp(record.textBegin) ? tr("%1, text given up").arg(bytes)
                                                                             : bytes;
    }
    case Root:
        return m_history.rootNameOf(record);
    case Check:
        return replies::verdictText(record.verdict, m_history.reasonOf(row));
    }
    return {};
}

QVariant ReplyListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // Number-like columns align right, the rest left; nodes keep the view's default alignment.
    if (role == Qt::TextAlignmentRole && !isNode(index)) {
        const bool number = index.column() == Number || index.column() == FirstByte || index.column() == LastByte ||
                            index.column() == Size;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    // A node has no cells of its own: its text sits in column 0 and serves as display text,
    // accessible text and tooltip alike.
    if (const Node *node = nodeOf(index))
        return index.column() == 0 ? nodeText(*node) : QString();
    // Among history rows only the Check column gives a tooltip, the same text as its cell.
    if (role == Qt::ToolTipRole && index.column() != Check)
        return {};
    return cellText(index.row(), index.column());
}

QVariant ReplyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // Listed in the order of the Column enum, whose ColumnCount sizes the array.
    static const QString headers[ColumnCount] = {
        QStringLiteral("#"),         QStringLiteral("Request"), QStringLiteral("Sent"), QStringLiteral("First byte"),
        QStringLiteral("Last byte"), QStringLiteral("Size"),    QStringLiteral("Root"), QStringLiteral("Check")};
    return section >= 0 && section < ColumnCount ? headers[section] : QVariant();
}
