// A page's history of replies: every reply that came, with what was sent
// before it, when, how long its bytes took, its size, its root and the check
// of it, and what happened to the connection, as a table of plain records.
//
// The page tells the history what it sends and what happens to its
// connection, on the GUI thread, and hands it the bytes where it reads them, on
// whichever thread reads them, with the time it read them. Cutting the stream
// into replies, checking and indexing them run on a thread of the history's
// own; the table, on the GUI thread, grows and changes as they finish, in
// batches, never holding up the page.
#pragma once

#include "RecordTable.h"
#include "ReplyOutline.h"
#include "ReplyRecord.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class ThreadWakeUp;

namespace history {

class HistoryWorker;

class ReplyHistory : public QObject {
    Q_OBJECT

public:
    // Stream: the bytes are a stream that the wire's cutter cuts into documents
    // (the direct page). Messages: each message handed over is one reply (the
    // library page).
    enum class Feed { Stream, Messages };

    explicit ReplyHistory(Feed feed, QObject *parent = nullptr);
    ~ReplyHistory() override;

    // The steady clock every time of the history is taken from, in nanoseconds.
    static qint64 now();

    // ---- What the page tells -----------------------------------------------

    // On the GUI thread: a request went out just now; the next reply that
    // begins is its answer.
    void requestSent(const QString &request);
    // From any thread: a row of its own, after the replies whose bytes came
    // before it.
    void connectionEvent(const QString &text);

    // ---- Where the bytes are read, one thread at a time --------------------

    // The next bytes of the stream, read at `at`.
    void streamReceived(QByteArrayView bytes, qint64 at);
    // The stream has ended (the connection closed): a reply still open is
    // unfinished; sends not answered are forgotten.
    void streamEnded();
    // Messages joined, `ends[i]` where the ith ends, `times[i]` when it was read.
    void messagesReceived(std::string_view bytes, const std::vector<std::uint32_t> &ends,
                          const std::vector<std::int64_t> &times);

    // ---- The table, on the GUI thread ----------------------------------------

    qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    const ReplyRecord &row(qsizetype index) const { return m_rows[std::size_t(index)]; }
    // The send before the row's reply; null when nothing was sent before it.
    const SendRecord *sendOf(const ReplyRecord &record) const;
    QString requestName(const SendRecord &send) const;
    QString rootNameOf(const ReplyRecord &record) const;
    QString eventText(const ReplyRecord &record) const;
    // The parser's reason for a reply that is not well-formed.
    QString reasonOf(qsizetype index) const;
    // The index of the row's outline; null for a reply that needs none.
    std::shared_ptr<const replies::ReplyOutline> outlineOf(qsizetype index) const;

    // Empties the list; replies still arriving are not listed any more.
    void clear();

    // Bytes the table takes in memory, for the record.
    qsizetype bytesHeld() const;

signals:
    // Rows [first, last] were added at the end, or changed.
    void rowsAppended(qsizetype first, qsizetype last);
    void rowsChanged(qsizetype first, qsizetype last);
    void aboutToClear();
    void cleared();

private:
    void takePublished();

    std::unique_ptr<HistoryWorker> m_worker;
    ThreadWakeUp *m_published; // child of this

    RecordTable m_rows;
    std::uint64_t m_firstId = 0; // the worker's id of m_rows[0]
    quint32 m_replies = 0;       // numbered so far
    std::vector<SendRecord> m_sends;
    std::vector<QString> m_requestNames;
    std::vector<QString> m_rootNames;
    std::vector<QString> m_events;
    std::unordered_map<qsizetype, QString> m_reasons;
    std::unordered_map<qsizetype, std::shared_ptr<const replies::ReplyOutline>> m_outlines;
};

} // namespace history
