#include "LibraryReceiver.h"

#include "PacedAction.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// Emptied blocks kept for reuse (of 2 MiB each), so that a flood does not
// touch fresh memory.
constexpr std::size_t kSpareBlocks = 4;

// Once the window has taken everything, it looks again after this long at the
// soonest: a steady trickle of messages then wakes it a few hundred times a
// second, not once for every message or two.
constexpr int kWakePacingMs = 2;

// What the library's thread shares with the GUI thread.
struct HandOver {
    std::mutex lock;
    std::condition_variable room; // the window took a block, or nobody should wait
    int wakeFd = -1;              // -1 while no receiver exists
    std::deque<LibraryReceiver::Block> filled;
    std::vector<LibraryReceiver::Block> spare;
    qsizetype queuedBytes = 0;
    qsizetype bound = LibraryReceiver::kMaxQueuedBytes;
    int releases = 0;
    bool wakeUpPending = false;
};

HandOver &handOver()
{
    static HandOver instance;
    return instance;
}

} // namespace

void LibraryReceiver::Block::append(const char *message, std::size_t length)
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
}

void LibraryReceiver::Block::clear()
{
    m_used = 0;
    m_ends.clear();
}

LibraryReceiver::LibraryReceiver(QObject *parent)
    : QObject(parent), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_delivery(new PacedAction(kWakePacingMs, [this] { deliver(); }, this))
{
    if (m_wakeFd < 0)
        qFatal("cannot create the eventfd that carries library messages to the window");
    m_nextBlock.setSingleShot(true);
    m_nextBlock.setTimerType(Qt::PreciseTimer);
    m_nextBlock.setInterval(1);
    connect(&m_nextBlock, &QTimer::timeout, this, &LibraryReceiver::deliver);
    auto *notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        // The library's thread writes to the eventfd only for the first message
        // after the window emptied the queue; until deliver() runs it writes no more.
        m_delivery->request();
    });

    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    h.wakeFd = m_wakeFd;
    h.filled.clear();
    h.queuedBytes = 0;
    h.bound = kMaxQueuedBytes;
    h.wakeUpPending = false;
}

LibraryReceiver::~LibraryReceiver()
{
    {
        // From here on messages are dropped, nobody writes to the eventfd, and a
        // callback waiting for room goes on at once.
        HandOver &h = handOver();
        const std::lock_guard guard(h.lock);
        if (h.wakeFd == m_wakeFd) {
            h.wakeFd = -1;
            h.filled.clear();
            h.queuedBytes = 0;
        }
        h.room.notify_all();
    }
    ::close(m_wakeFd);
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
    HandOver &h = handOver();
    std::unique_lock guard(h.lock);
    // A full queue holds the library's thread here until the window takes a block.
    h.room.wait(guard, [&] {
        return h.wakeFd < 0 || h.releases > 0 || h.queuedBytes == 0 || h.queuedBytes + qsizetype(length) <= h.bound;
    });
    if (h.wakeFd < 0)
        return;
    if (h.filled.empty() || (!h.filled.back().hasRoomFor(length) && !h.filled.back().isEmpty())) {
        if (h.spare.empty()) {
            h.filled.emplace_back();
        } else {
            h.filled.push_back(std::move(h.spare.back()));
            h.spare.pop_back();
        }
    }
    h.filled.back().append(message, length);
    h.queuedBytes += qsizetype(length);
    if (!h.wakeUpPending) {
        h.wakeUpPending = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(h.wakeFd, &one, sizeof one);
    }
}

void LibraryReceiver::deliver()
{
    m_delivery->done();
    HandOver &h = handOver();
    Block block;
    bool more = false;
    {
        const std::lock_guard guard(h.lock);
        if (h.filled.empty()) {
            h.wakeUpPending = false;
            return;
        }
        block = std::move(h.filled.front());
        h.filled.pop_front();
        h.queuedBytes -= qsizetype(block.bytes().size());
        more = !h.filled.empty();
        h.wakeUpPending = more;
        h.room.notify_all();
    }
    // The rest follows on a later turn: a posted call, or a zero timer on a
    // busy machine, could run in this same turn, two blocks with nothing
    // between. A millisecond's wait lets the loop turn.
    if (more)
        m_nextBlock.start();
    emit messagesArrived(block);

    block.clear();
    const std::lock_guard guard(h.lock);
    if (h.spare.size() < kSpareBlocks && block.isStandard())
        h.spare.push_back(std::move(block));
}
