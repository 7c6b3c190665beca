// The thread beside the window that turns what a page read into rows: it cuts
// the stream into replies, checks each while it arrives, and leaves the rows
// that began or changed for the GUI thread to take.
#pragma once

#include "ReplyCheck.h"
#include "ReplyHistory.h"
#include "ReplyRecord.h"
#include "ReplyStream.h"
#include "StreamUnits.h"

#include <QHash>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace history {

// A row that began or changed; rows are told in the order of their ids.
struct RowUpdate {
    std::uint64_t id = 0;
    ReplyRecord record;
    QString reason;
    QString event; // a connection row's text, when it begins
    std::shared_ptr<const replies::ReplyOutline> outline;
};

struct Published {
    std::vector<RowUpdate> updates;
    std::vector<QString> rootNames; // new names, in the order of their numbers
};

class HistoryWorker {
public:
    // `published` is called on the worker's thread whenever something waits to be taken.
    HistoryWorker(ReplyHistory::Feed feed, std::function<void()> published);
    ~HistoryWorker();

    // From the page, in the order things happened.
    void sent(quint32 send);
    void event(QString text);
    void streamBytes(std::string bytes, qint64 at);
    void streamEnd();
    void messages(std::string bytes, std::vector<std::uint32_t> ends, std::vector<std::int64_t> times);

    // On the GUI thread: what has been published since the last take.
    Published take();

private:
    struct Input {
        enum class Kind { Sent, Event, Bytes, End, Messages };
        explicit Input(Kind kind) : kind(kind) {}
        Kind kind;
        quint32 index = 0;
        qint64 at = 0;
        std::string bytes;
        QString text;
        std::vector<std::uint32_t> ends;
        std::vector<std::int64_t> times;
    };
    // A reply being checked while it arrives.
    struct Open {
        std::uint64_t id = 0;
        ReplyRecord record;
        std::unique_ptr<replies::ReplyCheck> check;
        std::uint64_t publishedBytes = 0;
        qint64 progressShown = 0; // when its progress was last published
        bool rootNamePublished = false;
    };

    void push(Input input);
    void run();
    void process(Input &input);
    void streamPiece(const std::string &bytes, qint64 at);
    void streamEvents(qint64 at);
    void finishStream();
    void messagesOf(const Input &input);

    std::uint64_t newRow();
    quint32 takeSend();
    void finishOpen(replies::ReplyCheck::Ending ending, qint64 at, qint64 textEnd);
    void close(std::uint64_t id, ReplyRecord &record, replies::ReplyCheck &check);
    quint32 rootNameNumber(const QString &name);
    void update(std::uint64_t id, const ReplyRecord &record, QString reason = {},
                std::shared_ptr<const replies::ReplyOutline> outline = {});
    void publish();

    const ReplyHistory::Feed m_feed;
    const std::function<void()> m_published;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Input> m_inputs;
    bool m_stopping = false;
    Published m_out;
    bool m_taken = true; // the GUI thread took the last publication

    // Worker state
    std::uint64_t m_nextId = 0;
    std::deque<quint32> m_unanswered;
    replies::ReplyStream m_stream;
    std::vector<replies::ReplyStream::Event> m_events;
    StreamUnits m_units;
    std::unique_ptr<Open> m_open;
    // What was no document after all: its row becomes that of the bytes outside.
    std::uint64_t m_droppedId = 0;
    ReplyRecord m_dropped;
    bool m_hasDropped = false;
    qint64 m_lastBytesAt = -1;
    qint64 m_outsideSince = -1; // the first bytes read since the last reply ended
    QHash<QString, quint32> m_rootNumbers;
    std::vector<RowUpdate> m_pending;
    std::vector<QString> m_pendingNames;
    qint64 m_lastPublish = 0;

    std::thread m_thread;
};

} // namespace history
