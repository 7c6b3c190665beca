/*
 * Runs the history on a thread of its own: the page's calls queue Inputs under m_lock, and run()
 * takes them in batches and processes them without the lock. Stream bytes become ReplyStream
 * events that open, feed and close one ReplyCheck per reply, while StreamUnits turns stream
 * offsets into text positions; whole messages are checked in parallel instead. Every row change is
 * queued in m_pending, and publish() moves it into m_out for take().
 */
#include "HistoryWorker.h"

#include "BackgroundThread.h"

#include <algorithm>
#include <thread>

namespace history {

namespace {

// While a backlog is worked through, the rows done so far are published at
// the pace of the screen.
constexpr qint64 kPublishEveryNs = 16'000'000;
// A reply still arriving shows how far it has come this often: its row is
// redrawn each time, and a tester reads it no faster.
constexpr qint64 kProgressEveryNs = 100'000'000;

// Library messages are checked side by side on this many threads at most, a
// thread for every so many of them.
constexpr std::size_t kCheckers = 3;
constexpr std::size_t kMessagesPerChecker = 256;

using replies::ReplyCheck;
using replies::ReplyState;
using replies::ReplyStream;

} // namespace

// m_thread is declared last, so every other member is constructed before run() starts on it.
HistoryWorker::HistoryWorker(ReplyHistory::Feed feed, std::function<void()> published)
    : m_feed(feed), m_published(std::move(published)), m_thread([this] { run(); })
{
}

// Inputs still queued when m_stopping is seen are never processed, since run() returns before
// taking them.
HistoryWorker::~HistoryWorker()
{
    {
        const std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void HistoryWorker::push(Input input)
{
    {
        const std::lock_guard guard(m_lock);
        m_inputs.push_back(std::move(input));
    }
    m_wake.notify_one();
}

// `send` is a 0-based index into the GUI thread's sends; takeSend() later hands it out plus one.
void HistoryWorker::sent(quint32 send)
{
    Input input{Input::Kind::Sent};
    input.index = send;
    push(std::move(input));
}

void HistoryWorker::event(QString text)
{
    Input input{Input::Kind::Event};
    input.text = std::move(text);
    push(std::move(input));
}

void HistoryWorker::streamBytes(std::string bytes, qint64 at)
{
    Input input{Input::Kind::Bytes};
    input.at = at;
    input.bytes = std::move(bytes);
    push(std::move(input));
}

void HistoryWorker::streamEnd()
{
    push(Input{Input::Kind::End});
}

void HistoryWorker::messages(std::string bytes, std::vector<std::uint32_t> ends, std::vector<std::int64_t> times)
{
    Input input{Input::Kind::Messages};
    input.bytes = std::move(bytes);
    input.ends = std::move(ends);
    input.times = std::move(times);
    push(std::move(input));
}

// Marking the take lets the next publish() call the callback again.
Published HistoryWorker::take()
{
    const std::lock_guard guard(m_lock);
    m_taken = true;
    return std::exchange(m_out, {});
}

void HistoryWorker::run()
{
    yieldToTheWindow();
    std::deque<Input> inputs;
    for (;;) {
        {
            std::unique_lock guard(m_lock);
            // publish() takes m_lock itself, so the lock is let go around it; with the queue
            // empty, what was processed goes out before the worker sleeps.
            if (m_inputs.empty()) {
                guard.unlock();
                publish();
                guard.lock();
            }
            // A reply that has come further than its row says is shown again
            // in a moment, even when nothing more comes.
            const auto woken = [this] { return m_stopping || !m_inputs.empty(); };
            // The timed wait returns with no input after kProgressEveryNs, so the next pass
            // publishes the open reply's progress; otherwise a stalled reply would keep its old
            // byte count.
            if (m_open && m_open->check->progress().bytes != m_open->publishedBytes)
                m_wake.wait_for(guard, std::chrono::nanoseconds(kProgressEveryNs), woken);
            else
                m_wake.wait(guard, woken);
            if (m_stopping)
                return;
            // Swapping takes the whole batch and leaves m_inputs empty, so pushes during
            // processing need not wait.
            inputs.swap(m_inputs);
        }
        for (Input &input : inputs) {
            process(input);
            // During a long backlog, rows go out about every 16 ms instead of only when the batch
            // is drained.
            if (ReplyHistory::now() - m_lastPublish >= kPublishEveryNs)
                publish();
        }
        inputs.clear();
    }
}

void HistoryWorker::process(Input &input)
{
    switch (input.kind) {
    case Input::Kind::Sent:
        m_unanswered.push_back(input.index);
        break;
    case Input::Kind::Event: {
        ReplyRecord record;
        record.kind = RowKind::Connection;
        // A connection row is queued directly, its text in the event field that only these rows
        // use.
        m_pending.push_back({newRow(), record, {}, std::move(input.text), {}});
        break;
    }
    case Input::Kind::Bytes:
        streamPiece(input.bytes, input.at);
        break;
    case Input::Kind::End:
        finishStream();
        break;
    case Input::Kind::Messages:
        messagesOf(input);
        break;
    }
}

// Ids run from 0 with no gaps, and each new id's first update is queued before the next id is
// made; ReplyHistory appends a row exactly when an id equals its row count.
std::uint64_t HistoryWorker::newRow()
{
    return m_nextId++;
}

// Returns a 1-based send number, or 0 when no send awaits a reply; sends are answered in the order
// sent. Example: after sent(4) and sent(5), the next replies get 5 and 6.
quint32 HistoryWorker::takeSend()
{
    if (m_unanswered.empty())
        return 0;
    const quint32 send = m_unanswered.front();
    m_unanswered.pop_front();
    return send + 1;
}

void HistoryWorker::streamPiece(const std::string &bytes, qint64 at)
{
    // Only a piece that arrives with no reply open and no outside run started marks when outside
    // bytes began.
    if (m_outsideSince < 0 && !m_open)
        m_outsideSince = at;
    // m_units must know the piece before its events ask for offsets in it, and pieceDone() comes
    // after them.
    m_units.piece(bytes);
    m_events.clear();
    m_stream.feed(bytes, m_events);
    streamEvents(at);
    m_units.pieceDone();
    m_lastBytesAt = at;
}

void HistoryWorker::finishStream()
{
    m_events.clear();
    m_stream.finish(m_events);
    // An empty piece leaves only the held bytes for the events produced by the stream's end.
    m_units.piece({});
    streamEvents(m_lastBytesAt);
    m_units.finish();
    // Sends still unanswered at the stream's end are never matched to later replies.
    m_unanswered.clear();
    m_outsideSince = -1;
}

void HistoryWorker::streamEvents(qint64 at)
{
    for (const ReplyStream::Event &event : m_events) {
        switch (event.kind) {
        case ReplyStream::Event::Kind::DocumentBegins: {
            // The row is queued as soon as the reply begins, before it is checked.
            m_open = std::make_unique<Open>();
            ReplyRecord &record = m_open->record;
            record.send = takeSend();
            record.firstByte = at;
            record.textBegin = m_units.unitsAt(event.begin);
            m_open->check = std::make_unique<ReplyCheck>();
            m_open->id = newRow();
            update(m_open->id, record);
            break;
        }
        case ReplyStream::Event::Kind::DocumentBytes:
            if (m_open)
                m_open->check->feed(event.bytes);
            break;
        case ReplyStream::Event::Kind::DocumentEnds:
            finishOpen(ReplyCheck::Ending::Whole, at, m_units.unitsAt(event.end));
            break;
        case ReplyStream::Event::Kind::DocumentUnfinished:
            // Cut off by a new document, the last byte came with this piece;
            // by the stream's end, with the last piece.
            finishOpen(ReplyCheck::Ending::Unfinished, at, m_units.unitsAt(event.end));
            break;
        // The dropped reply is kept so that the NotADocument event after it reuses its row and
        // send, rather than taking another send.
        case ReplyStream::Event::Kind::DocumentDropped:
            if (m_open) {
                m_droppedId = m_open->id;
                m_dropped = m_open->record;
                m_hasDropped = true;
                m_open.reset();
            }
            break;
        case ReplyStream::Event::Kind::NotADocument: {
            ReplyRecord record;
            std::uint64_t id;
            if (m_hasDropped) {
                record = m_dropped;
                id = m_droppedId;
                m_hasDropped = false;
            } else {
                record.send = takeSend();
                record.firstByte = m_outsideSince >= 0 ? m_outsideSince : at;
                record.textBegin = m_units.unitsAt(event.begin);
                id = newRow();
            }
            record.lastByte = at;
            record.textEnd = m_units.unitsAt(event.end);
            record.verdict = {};
            record.verdict.state = ReplyState::NotADocument;
            // The verdict is cleared so nothing from the record it came from is kept; begin 40 and
            // end 52 give 12 bytes.
            record.verdict.bytes = event.end - event.begin;
            update(id, record);
            break;
        }
        }
        // These events end a reply or an outside stretch, so the next outside bytes get a time of
        // their own.
        if (event.kind == ReplyStream::Event::Kind::DocumentEnds ||
            event.kind == ReplyStream::Event::Kind::DocumentUnfinished ||
            event.kind == ReplyStream::Event::Kind::NotADocument)
            m_outsideSince = -1;
    }
}

void HistoryWorker::finishOpen(ReplyCheck::Ending ending, qint64 at, qint64 textEnd)
{
    if (!m_open)
        return;
    m_open->check->finish(ending);
    m_open->record.lastByte = at;
    m_open->record.textEnd = textEnd;
    close(m_open->id, m_open->record, *m_open->check);
    m_open.reset();
}

void HistoryWorker::close(std::uint64_t id, ReplyRecord &record, ReplyCheck &check)
{
    // Root name 0 means none; a reason goes only with a NotWellFormed verdict.
    record.verdict = check.verdict();
    const QString rootName = check.progress().rootName;
    record.rootName = rootName.isEmpty() ? 0 : rootNameNumber(rootName);
    record.hasReason = record.verdict.state == ReplyState::NotWellFormed && !check.reason().isEmpty();
    update(id, record, record.hasReason ? check.reason() : QString(), check.outline());
}

void HistoryWorker::messagesOf(const Input &input)
{
    // What needs the order (the sends they answer, their place in the text)
    // is done here, one after the other; the checks, each a reply of its own,
    // side by side on a few threads; then the rows, in order.
    const std::size_t count = input.ends.size();
    auto message = [&](std::size_t i) {
        // ends holds cumulative offsets into bytes: ends {5, 12} give message 0 as bytes 0 to 5
        // and message 1 as bytes 5 to 12.
        const std::uint32_t begin = i == 0 ? 0 : input.ends[i - 1];
        return std::string_view(input.bytes).substr(begin, input.ends[i] - begin);
    };
    std::vector<ReplyRecord> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        ReplyRecord &record = records[i];
        record.send = takeSend();
        record.firstByte = record.lastByte = input.times[i];
        // Each message is its own piece, counted in full by unitsAt at the largest offset and then
        // finished, so textEnd includes a character cut off at its end; pieceDone drops the view
        // into input.bytes.
        m_units.piece(message(i));
        record.textBegin = m_units.units();
        m_units.unitsAt(std::uint64_t(-1));
        m_units.pieceDone();
        record.textEnd = m_units.finish();
    }
    struct Checked {
        replies::ReplyVerdict verdict;
        QString rootName;
        QString reason;
        std::shared_ptr<const replies::ReplyOutline> outline;
    };
    std::vector<Checked> checked(count);
    auto checkRange = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            // Each index has its own slot in checked and its own ReplyCheck, so the threads share
            // nothing to lock; rootNameNumber and other worker state are used only after the join.
            ReplyCheck check;
            check.feed(message(i));
            check.finish(ReplyCheck::Ending::Whole);
            checked[i] = {check.verdict(), check.progress().rootName, check.reason(), check.outline()};
        }
    };
    // One thread per 256 messages, from 1 to 3: 100 messages stay on this thread; 2000 give 3
    // parts, the helpers taking 666 to 1333 and 1333 to 2000 while this thread takes 0 to 666.
    const std::size_t parts = std::clamp<std::size_t>(count / kMessagesPerChecker, 1, kCheckers);
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
        helpers.emplace_back([&, part] {
            yieldToTheWindow();
            checkRange(count * part / parts, count * (part + 1) / parts);
        });
    }
    checkRange(0, count / parts);
    for (std::thread &helper : helpers)
        helper.join();
    for (std::size_t i = 0; i < count; ++i) {
        ReplyRecord &record = records[i];
        Checked &check = checked[i];
        record.verdict = check.verdict;
        record.rootName = check.rootName.isEmpty() ? 0 : rootNameNumber(check.rootName);
        record.hasReason = record.verdict.state == ReplyState::NotWellFormed && !check.reason.isEmpty();
        update(newRow(), record, record.hasReason ? std::move(check.reason) : QString(), std::move(check.outline));
    }
}

// Names are numbered from 1 in the order first seen, 0 meaning none; new names are queued so the
// GUI thread gets them in number order and finds each at its number minus one.
quint32 HistoryWorker::rootNameNumber(const QString &name)
{
    const auto found = m_rootNumbers.constFind(name);
    if (found != m_rootNumbers.constEnd())
        return found.value();
    const quint32 number = quint32(m_rootNumbers.size()) + 1;
    m_rootNumbers.insert(name, number);
    m_pendingNames.push_back(name);
    return number;
}

void HistoryWorker::update(std::uint64_t id, const ReplyRecord &record, QString reason,
                           std::shared_ptr<const replies::ReplyOutline> outline)
{
    m_pending.push_back({id, record, std::move(reason), {}, std::move(outline)});
}

void HistoryWorker::publish()
{
    m_lastPublish = ReplyHistory::now();
    // The reply arriving shows how far it has come.
    if (m_open && m_lastPublish - m_open->progressShown >= kProgressEveryNs) {
        m_open->progressShown = m_lastPublish;
        const replies::ReplyProgress progress = m_open->check->progress();
        const bool named = !m_open->rootNamePublished && !progress.rootName.isEmpty();
        if (progress.bytes != m_open->publishedBytes || named) {
            m_open->publishedBytes = progress.bytes;
            m_open->record.verdict.bytes = progress.bytes;
            if (named) {
                m_open->record.rootName = rootNameNumber(progress.rootName);
                m_open->rootNamePublished = true;
            }
            update(m_open->id, m_open->record);
        }
    }
    if (m_pending.empty())
        return;
    bool wake = false;
    {
        const std::lock_guard guard(m_lock);
        if (m_out.updates.empty()) {
            // Moving into an empty m_out avoids a copy; otherwise the batch goes after updates not
            // yet taken.
            m_out.updates = std::move(m_pending);
        } else {
            m_out.updates.insert(m_out.updates.end(), std::make_move_iterator(m_pending.begin()),
                                 std::make_move_iterator(m_pending.end()));
        }
        m_out.rootNames.insert(m_out.rootNames.end(), std::make_move_iterator(m_pendingNames.begin()),
                               std::make_move_iterator(m_pendingNames.end()));
        // Only the first publish after a take calls back; later ones just add to m_out.
        wake = std::exchange(m_taken, false);
    }
    m_pending.clear();
    m_pendingNames.clear();
    if (wake)
        m_published();
}

} // namespace history
