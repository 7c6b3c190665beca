/*
 * Keeps the history on the GUI thread: it numbers sends and request names and hands what the page
 * reads to a HistoryWorker. When woken, takePublished() applies the worker's row updates to m_rows
 * by id, stores reasons and outlines beside them, and signals which rows changed or were appended.
 */
#include "ReplyHistory.h"

#include "HistoryWorker.h"
#include "ThreadWakeUp.h"

#include <QDateTime>

#include <algorithm>

#include <chrono>

namespace history {

// The callback, run on the worker's thread, captures only the wake-up, which is connected before
// the worker exists.
ReplyHistory::ReplyHistory(Feed feed, QObject *parent) : QObject(parent), m_published(new ThreadWakeUp(this))
{
    connect(m_published, &ThreadWakeUp::woken, this, &ReplyHistory::takePublished);
    m_worker = std::make_unique<HistoryWorker>(feed, [wakeUp = m_published] { wakeUp->wake(); });
}

ReplyHistory::~ReplyHistory()
{
    // The worker's thread ends before the wake-up it calls goes.
    m_worker.reset();
}

qint64 ReplyHistory::now()
{
    // A steady clock keeps intervals from going backwards; wall time is taken separately.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReplyHistory::requestSent(const QString &request)
{
    SendRecord send;
    send.at = now();
    send.wallTime = QDateTime::currentMSecsSinceEpoch();
    // Request names are numbered from 1 in the order first seen: a new name gets its index plus
    // one.
    const auto known = std::find(m_requestNames.begin(), m_requestNames.end(), request);
    send.request = quint32(known - m_requestNames.begin()) + 1;
    if (known == m_requestNames.end())
        m_requestNames.push_back(request);
    m_sends.push_back(send);
    m_worker->sent(quint32(m_sends.size() - 1));
}

void ReplyHistory::connectionEvent(const QString &text)
{
    m_worker->event(text);
}

void ReplyHistory::streamReceived(QByteArrayView bytes, qint64 at)
{
    if (!bytes.isEmpty())
        m_worker->streamBytes(std::string(bytes.data(), std::size_t(bytes.size())), at);
}

void ReplyHistory::streamEnded()
{
    m_worker->streamEnd();
}

void ReplyHistory::messagesReceived(std::string_view bytes, const std::vector<std::uint32_t> &ends,
                                    const std::vector<std::int64_t> &times)
{
    if (!ends.empty())
        m_worker->messages(std::string(bytes), ends, times);
}

const SendRecord *ReplyHistory::sendOf(const ReplyRecord &record) const
{
    return record.send == 0 ? nullptr : &m_sends[record.send - 1];
}

QString ReplyHistory::requestName(const SendRecord &send) const
{
    return m_requestNames[send.request - 1];
}

QString ReplyHistory::rootNameOf(const ReplyRecord &record) const
{
    // 0, or a number whose name has not arrived, gives an empty string.
    return record.rootName == 0 || record.rootName > m_rootNames.size() ? QString() : m_rootNames[record.rootName - 1];
}

QString ReplyHistory::eventText(const ReplyRecord &record) const
{
    return record.kind == RowKind::Connection ? m_events[record.event] : QString();
}

QString ReplyHistory::reasonOf(qsizetype index) const
{
    const auto found = m_reasons.find(index);
    return found == m_reasons.end() ? QString() : found->second;
}

std::shared_ptr<const replies::ReplyOutline> ReplyHistory::outlineOf(qsizetype index) const
{
    const auto found = m_outlines.find(index);
    return found == m_outlines.end() ? nullptr : found->second;
}

void ReplyHistory::clear()
{
    emit aboutToClear();
    // Raising m_firstId by the rows dropped keeps ids mapping to indexes: with 500 rows cleared
    // from id 0, id 503 becomes index 3 and ids below 500 are skipped.
    m_firstId += m_rows.size();
    m_rows.clear();
    m_reasons.clear();
    m_outlines.clear();
    m_replies = 0;
    emit cleared();
}

qsizetype ReplyHistory::bytesHeld() const
{
    return qsizetype(m_rows.bytesHeld() + m_sends.capacity() * sizeof(SendRecord));
}

void ReplyHistory::takePublished()
{
    Published published = m_worker->take();
    m_rootNames.insert(m_rootNames.end(), std::make_move_iterator(published.rootNames.begin()),
                       std::make_move_iterator(published.rootNames.end()));
    const qsizetype before = rowCount();
    qsizetype firstChanged = before;
    qsizetype lastChanged = -1;
    for (RowUpdate &update : published.updates) {
        if (update.id < m_firstId)
            continue; // cleared from the list meanwhile
        const qsizetype index = qsizetype(update.id - m_firstId);
        // A new row's id equals the row count; it then gets its reply number or stores its event
        // text, which later updates keep.
        if (index == rowCount()) {
            if (update.record.kind == RowKind::Reply)
                update.record.number = ++m_replies;
            if (update.record.kind == RowKind::Connection) {
                update.record.event = quint32(m_events.size());
                m_events.push_back(std::move(update.event));
            }
            m_rows.push_back(update.record);
        } else {
            const ReplyRecord &earlier = m_rows[std::size_t(index)];
            update.record.number = earlier.number;
            update.record.event = earlier.event;
            m_rows[std::size_t(index)] = update.record;
            // Rows appended in this batch are reported only by rowsAppended.
            if (index < before) {
                firstChanged = std::min(firstChanged, index);
                lastChanged = std::max(lastChanged, index);
            }
        }
        if (!update.reason.isEmpty())
            m_reasons[index] = std::move(update.reason);
        if (update.outline)
            m_outlines[index] = std::move(update.outline);
    }
    if (lastChanged >= firstChanged)
        emit rowsChanged(firstChanged, lastChanged);
    if (rowCount() > before)
        emit rowsAppended(before, rowCount() - 1);
}

} // namespace history
