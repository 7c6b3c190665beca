/*
 * Shows the reply history as a tree and acts on its rows. Activating a reply selects it in the
 * pane while its text is still there, or otherwise opens it in a viewer from the kept texts. The
 * context menu copies, saves or clears, and Ctrl+D compares two selected replies. Texts come from
 * ReplyTexts by each record's textBegin and textEnd, so a reply whose text is no longer kept can't
 * be copied, saved or compared. Saving and comparing are only requested by signal.
 */
#include "ReplyList.h"

#include "ReplyHistory.h"
#include "ReplyListModel.h"
#include "ReplyTexts.h"
#include "ReplyViewer.h"
#include "TextPane.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>

ReplyList::ReplyList(history::ReplyHistory &history, ReplyTexts &texts, TextPane &pane, QWidget *parent)
    : QWidget(parent), m_history(history), m_texts(texts), m_pane(pane),
      m_model(new ReplyListModel(history, texts, this)), m_view(new QTreeView(this))
{
    setObjectName(QStringLiteral("replyListPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setObjectName(QStringLiteral("replyList"));
    m_view->setAccessibleName(tr("Replies"));
    m_view->setModel(m_model);
    m_view->setUniformRowHeights(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With no menu of its own, the view passes the request up to this widget's contextMenuEvent.
    m_view->setContextMenuPolicy(Qt::NoContextMenu); // the list's own, below
    m_view->header()->setStretchLastSection(true);
    m_view->header()->setSectionResizeMode(QHeaderView::Interactive);
    connect(m_view, &QTreeView::activated, this, &ReplyList::activate);
    // An element's text spans the row.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ReplyList::spanNodes);

    m_compare = new QAction(tr("Compare with…"), this);
    m_compare->setObjectName(QStringLiteral("replies-compare"));
    m_compare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    m_compare->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_compare, &QAction::triggered, this, &ReplyList::compareSelected);
    addAction(m_compare);
}

ReplyList::~ReplyList() = default;

void ReplyList::spanNodes(const QModelIndex &parent, int first, int last)
{
    // Only child rows, an element's, span; top-level reply rows keep their columns.
    if (!parent.isValid())
        return;
    for (int row = first; row <= last; ++row)
        m_view->setFirstColumnSpanned(row, parent, true);
}

std::optional<TextStore::Snapshot> ReplyList::replyText(qsizetype historyRow) const
{
    const history::ReplyRecord &record = m_history.row(historyRow);
    // No text for a row that is not a reply or has no end recorded.
    if (record.kind != history::RowKind::Reply || record.textEnd < 0)
        return std::nullopt;
    const auto kept = m_texts.text(record.textBegin, record.textEnd);
    if (!kept)
        return std::nullopt;
    // kept->start is where textBegin lies in the snapshot: a reply from 500 to 800 kept at 20 is
    // slice(20, 320).
    return kept->snapshot->slice(kept->start, kept->start + (record.textEnd - record.textBegin));
}

QString ReplyList::heading(qsizetype historyRow) const
{
    const history::ReplyRecord &record = m_history.row(historyRow);
    const history::SendRecord *send = m_history.sendOf(record);
    if (!send)
        return tr("Reply %1").arg(record.number);
    // With its send, the heading names the request and the local wall time to the millisecond.
    return tr("Reply %1: %2 at %3")
        .arg(record.number)
        .arg(m_history.requestName(*send),
             QDateTime::fromMSecsSinceEpoch(send->wallTime).toString(QStringLiteral("HH:mm:ss.zzz")));
}

void ReplyList::activate(const QModelIndex &index)
{
    // Activating a "more" row hands it to showMore and does nothing else.
    if (m_model->isMore(index)) {
        m_model->showMore(index);
        return;
    }
    const auto range = m_model->range(index);
    if (!range)
        return;
    const qsizetype row = m_model->historyRow(index);
    const history::ReplyRecord &record = m_history.row(row);
    // paneStart answers only while the reply's text is still in the pane. For a reply from 1000
    // with a range of 10 to 25, the selection runs from 1035 back to 1010.
    if (const auto start = m_texts.paneStart(record.textBegin, record.textEnd)) {
        // The selection runs from the first character to the last, the caret at the start.
        m_pane.setSelection(*start + range->second, *start + range->first);
        m_pane.ensureVisible(*start + range->first);
        return;
    }
    // Otherwise the reply opens in a viewer, provided its text is kept.
    openViewer(row, range->first, range->second);
}

void ReplyList::openViewer(qsizetype historyRow, qint64 begin, qint64 end)
{
    const auto text = replyText(historyRow);
    if (!text)
        return;
    ReplyViewer::open(heading(historyRow), *text, begin, end, window());
}

std::vector<qsizetype> ReplyList::selectedReplies() const
{
    std::vector<qsizetype> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows()) {
        // Only top-level reply rows count, taking a top-level row's number as its history row.
        if (!index.parent().isValid() && m_history.row(index.row()).kind == history::RowKind::Reply)
            rows.push_back(index.row());
    }
    // Ascending, so compareSelected puts the lower row on the left.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ReplyList::copyReply(qsizetype historyRow)
{
    if (const auto text = replyText(historyRow))
        TextPane::copyToClipboard(*text);
}

void ReplyList::compareSelected()
{
    const std::vector<qsizetype> rows = selectedReplies();
    if (rows.size() != 2)
        return;
    const auto left = replyText(rows[0]);
    const auto right = replyText(rows[1]);
    if (left && right)
        emit compareRequested(heading(rows[0]), *left, heading(rows[1]), *right);
}

void ReplyList::clearList()
{
    // Texts are forgotten up to the last record's end before the history that gives that end is
    // cleared.
    if (m_history.rowCount() > 0)
        m_texts.forgetBefore(m_history.row(m_history.rowCount() - 1).textEnd);
    m_history.clear();
}

void ReplyList::contextMenuEvent(QContextMenuEvent *event)
{
    const QPoint at = m_view->viewport()->mapFromGlobal(event->globalPos());
    // The row under the pointer for a mouse request, and the current one from the keyboard.
    QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? m_view->indexAt(at) : m_view->currentIndex();
    const qsizetype row = m_model->historyRow(index);
    // A negative row means no row; copy and save need a kept text.
    const bool kept = row >= 0 && replyText(row).has_value();

    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // row is captured now, so the entries act on the row the menu was opened for.
    QAction *copy = menu->addAction(tr("Copy reply"), this, [this, row] { copyReply(row); });
    copy->setObjectName(QStringLiteral("replies-copy"));
    copy->setEnabled(kept);
    QAction *save = menu->addAction(tr("Save reply as…"), this, [this, row] {
        if (const auto text = replyText(row))
            emit saveRequested(*text, QStringLiteral("reply-%1.xml").arg(m_history.row(row).number));
    });
    save->setObjectName(QStringLiteral("replies-save"));
    save->setEnabled(kept);
    // The menu's own entry: the list's Ctrl+D stays as it is.
    QAction *compare = menu->addAction(m_compare->text(), this, &ReplyList::compareSelected);
    compare->setObjectName(QStringLiteral("replies-compare-menu"));
    compare->setShortcut(m_compare->shortcut());
    // Enabled only when exactly two replies are selected, as compareSelected requires.
    compare->setEnabled(selectedReplies().size() == 2);
    menu->addSeparator();
    QAction *clear = menu->addAction(tr("Clear list"), this, &ReplyList::clearList);
    clear->setObjectName(QStringLiteral("replies-clear"));
    clear->setEnabled(m_history.rowCount() > 0);
    menu->popup(event->globalPos());
}
