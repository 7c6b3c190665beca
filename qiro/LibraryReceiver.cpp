#include "LibraryReceiver.h"

#include "GreetingCheck.h"
#include "HugePageBuffer.h"
#include "PacedAction.h"
#include "ReceivedTextStream.h"
#include "ReplyHistory.h"

#include <QSocketNotifier>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Once the window has taken everything, it looks again after this long at the
// soonest: a steady trickle of messages then wakes it a few hundred times a
// second, not once for every message or two.
constexpr int kWakePacingMs = 2;

// Messages as the library handed them over, joined, with where each ends.
// Blocks are reused, so that a flood does not touch fresh memory for every one.
class Messages {
public:
    // A block is one huge page, filled: what waits in memory is what the
    // queue counts, unless one message is longer.
    static constexpr std::size_t kCapacity = HugePageBuffer::kHugePage;

    QByteArrayView message(std::size_t index) const
    {
        const std::uint32_t start = index == 0 ? 0 : m_ends[index - 1];
        return {m_buffer.as<const char>() + start, qsizetype(m_ends[index] - start)};
    }
    std::size_t count() const { return m_ends.size(); }
    std::string_view all() const { return {m_buffer.as<const char>(), m_used}; }
    const std::vector<std::uint32_t> &ends() const { return m_ends; }
    const std::vector<std::int64_t> &times() const { return m_times; }
    qsizetype bytes() const { return qsizetype(m_used); }
    bool hasRoomFor(std::size_t length) const { return m_buffer && m_used + length <= m_buffer.size(); }
    bool isStandard() const { return m_buffer.size() == kCapacity; }
    // Appends a message handed over at `time`; a block without room for it must be empty.
    void append(const char *message, std::size_t length, std::int64_t time)
    {
        if (!hasRoomFor(length)) {
            // A block is made for the message that starts it: of the standard
            // size, or as long as a longer message.
            m_buffer = HugePageBuffer(std::max(kCapacity, length));
            m_used = 0;
        }
        std::memcpy(m_buffer.as<char>() + m_used, message, length);
        m_used += length;
        m_ends.push_back(std::uint32_t(m_used));
        m_times.push_back(time);
    }
    void clear()
    {
        m_used = 0;
        m_ends.clear();
        m_times.clear();
    }

private:
    HugePageBuffer m_buffer;
    std::size_t m_used = 0;
    std::vector<std::uint32_t> m_ends;
    std::vector<std::int64_t> m_times;
};

// Emptied blocks kept for reuse (of 2 MiB each).
constexpr std::size_t kSpareBlocks = 4;

// How long the preparing thread lets a block fill before it takes it.
constexpr std::chrono::microseconds kFillingMoment{500};

// What the library's thread, the preparing thread and the GUI thread share.
struct HandOver {
    std::mutex lock;
    std::condition_variable room; // the window took a delivery, or nobody should wait
    std::condition_variable work; // messages came, or the preparing thread should stop
    bool receiving = false;       // a receiver exists
    bool stopping = false;        // its preparing thread should end
    int wakeFd = -1;
    int releases = 0;
    qsizetype bound = LibraryReceiver::kMaxQueuedBytes;
    // Bytes of messages handed over and not yet taken by the window.
    qsizetype queuedBytes = 0;

    // The library's messages, until the preparing thread takes them.
    std::deque<Messages> handedOver;
    std::vector<Messages> spare;
    bool preparerWaiting = false;

    // What the preparing thread made of them, until the window takes it.
    LibraryReceiver::Delivery delivery;
    qsizetype deliveredBytes = 0;
    bool wakeUpPending = false;
    LibraryReceiver::Watch watch;
};

HandOver &handOver()
{
    static HandOver instance;
    return instance;
}

// The preparing thread: takes each block as it comes and makes its messages
// ready for the pane, each a stream of its own, checking each for the greeting.
void prepareMessages()
{
    ::pthread_setname_np(::pthread_self(), "quillet-library");
    HandOver &h = handOver();
    ReceivedTextStream stream;
    LibraryReceiver::Watch watch;
    for (;;) {
        Messages messages;
        {
            std::unique_lock guard(h.lock);
            h.preparerWaiting = true;
            h.work.wait(guard, [&] { return h.stopping || !h.handedOver.empty(); });
            // A block that is still filling is given a moment to fill: a flood
            // of short messages then costs a wake-up per block, or per moment,
            // not one per message.
            h.work.wait_for(guard, kFillingMoment, [&] { return h.stopping || h.handedOver.size() > 1; });
            h.preparerWaiting = false;
            if (h.stopping)
                return;
            messages = std::move(h.handedOver.front());
            h.handedOver.pop_front();
            watch = h.watch;
        }
        if (watch)
            watch(messages.all(), messages.ends(), messages.times());
        LibraryReceiver::Delivery made;
        for (std::size_t i = 0; i < messages.count(); ++i) {
            const QByteArrayView message = messages.message(i);
            stream.append(message);
            stream.finish();
            const GreetingCheckResult check = checkGreeting(QByteArray::fromRawData(message.data(), message.size()));
            if (check.kind == GreetingCheckResult::Kind::Handle) {
                made.serviceWindow = check.handle;
                made.greeted = true;
            } else if (check.kind == GreetingCheckResult::Kind::UnreadableHandle) {
                made.serviceWindow = 0;
            }
        }
        made.text = stream.take();
        const qsizetype bytes = messages.bytes();

        const std::lock_guard guard(h.lock);
        LibraryReceiver::Delivery &delivery = h.delivery;
        delivery.text.append(std::move(made.text));
        // The count is the library's 32-bit integer; past its range it wraps.
        delivery.messages = qint32(quint32(delivery.messages) + quint32(messages.count()));
        if (made.serviceWindow)
            delivery.serviceWindow = made.serviceWindow;
        delivery.greeted = delivery.greeted || made.greeted;
        h.deliveredBytes += bytes;
        messages.clear();
        if (h.spare.size() < kSpareBlocks && messages.isStandard())
            h.spare.push_back(std::move(messages));
        if (!h.wakeUpPending && h.wakeFd >= 0) {
            h.wakeUpPending = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(h.wakeFd, &one, sizeof one);
        }
    }
}

} // namespace

LibraryReceiver::LibraryReceiver(QObject *parent)
    : QObject(parent), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_delivery(new PacedAction(
          kWakePacingMs, [this] { deliver(); }, this))
{
    if (m_wakeFd < 0)
        qFatal("cannot create the eventfd that carries library messages to the window");
    auto *notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        // The preparing thread writes to the eventfd only for the first messages
        // after the window took the delivery; until deliver() runs it writes no more.
        m_delivery->request();
    });

    HandOver &h = handOver();
    {
        const std::lock_guard guard(h.lock);
        h.receiving = true;
        h.stopping = false;
        h.watch = {};
        h.wakeFd = m_wakeFd;
        h.handedOver.clear();
        h.delivery = Delivery();
        h.queuedBytes = 0;
        h.deliveredBytes = 0;
        h.bound = kMaxQueuedBytes;
        h.wakeUpPending = false;
    }
    m_preparer = std::thread(prepareMessages);
}

LibraryReceiver::~LibraryReceiver()
{
    HandOver &h = handOver();
    {
        // From here on messages are dropped, nobody writes to the eventfd, and a
        // callback waiting for room goes on at once.
        const std::lock_guard guard(h.lock);
        h.receiving = false;
        h.stopping = true;
        h.watch = {};
        h.wakeFd = -1;
        h.handedOver.clear();
        h.delivery = Delivery();
        h.queuedBytes = 0;
        h.deliveredBytes = 0;
        h.room.notify_all();
        h.work.notify_all();
    }
    m_preparer.join();
    {
        // What it made of the last block meanwhile goes too.
        const std::lock_guard guard(h.lock);
        h.delivery = Delivery();
        h.deliveredBytes = 0;
    }
    ::close(m_wakeFd);
}

void LibraryReceiver::setWatch(Watch watch)
{
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    h.watch = std::move(watch);
}

void LibraryReceiver::setQueueBound(qsizetype bytes)
{
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    h.bound = std::max<qsizetype>(bytes, 1);
    h.room.notify_all();
}

qsizetype LibraryReceiver::queuedBytes()
{
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    return h.queuedBytes;
}

LibraryReceiver::Release::Release()
{
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    ++h.releases;
    h.room.notify_all();
}

LibraryReceiver::Release::~Release()
{
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    --h.releases;
}

void LibraryReceiver::LibraryReceive(const char *message)
{
    if (!message)
        return;
    const std::size_t length = std::strlen(message); // valid only during this call
    const std::int64_t time = history::ReplyHistory::now();
    HandOver &h = handOver();
    std::unique_lock guard(h.lock);
    // A full queue holds the library's thread here until the window takes it.
    h.room.wait(guard, [&] {
        return !h.receiving || h.releases > 0 || h.queuedBytes == 0 || h.queuedBytes + qsizetype(length) <= h.bound;
    });
    if (!h.receiving)
        return;
    // Only copied here: the library goes on reading at once.
    const bool newBlock =
        h.handedOver.empty() || (!h.handedOver.back().hasRoomFor(length) && h.handedOver.back().count() > 0);
    if (newBlock) {
        if (h.spare.empty()) {
            h.handedOver.emplace_back();
        } else {
            h.handedOver.push_back(std::move(h.spare.back()));
            h.spare.pop_back();
        }
    }
    h.handedOver.back().append(message, length, time);
    h.queuedBytes += qsizetype(length);
    // The preparing thread hears of the first messages and of each full block.
    if (newBlock && h.preparerWaiting)
        h.work.notify_one();
}

void LibraryReceiver::deliver()
{
    m_delivery->done();
    HandOver &h = handOver();
    Delivery delivery;
    {
        const std::lock_guard guard(h.lock);
        h.wakeUpPending = false;
        if (h.delivery.messages == 0 && h.deliveredBytes == 0)
            return;
        delivery = std::move(h.delivery);
        h.delivery = Delivery();
        h.queuedBytes -= h.deliveredBytes;
        h.deliveredBytes = 0;
        h.room.notify_all();
    }
    emit messagesArrived(delivery);
}
