#include "LibraryReceiver.h"

#include "GreetingCheck.h"
#include "PacedAction.h"
#include "ReceivedTextStream.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Once the window has taken everything, it looks again after this long at the
// soonest: a steady trickle of messages then wakes it a few hundred times a
// second, not once for every message or two.
constexpr int kWakePacingMs = 2;

// What the library's thread shares with the GUI thread.
struct HandOver {
    // The messages made ready: by the library's thread, one callback at a
    // time, and taken by the window, which never waits for it.
    std::mutex producing;
    int wakeFd = -1; // -1 while no receiver exists
    ReceivedTextStream stream;
    LibraryReceiver::Delivery delivery; // all but its text, which the stream holds

    // A callback waits for room under this one; never taken with `producing` held.
    std::mutex lock;
    std::condition_variable room; // the window took the delivery, or nobody should wait
    bool receiving = false;       // a receiver exists
    int releases = 0;

    std::atomic<qsizetype> queuedBytes{0};
    std::atomic<qsizetype> bound{LibraryReceiver::kMaxQueuedBytes};
    std::atomic<bool> wakeUpPending{false};
};

HandOver &handOver()
{
    static HandOver instance;
    return instance;
}

} // namespace

LibraryReceiver::LibraryReceiver(QObject *parent)
    : QObject(parent), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_delivery(new PacedAction(kWakePacingMs, [this] { deliver(); }, this))
{
    if (m_wakeFd < 0)
        qFatal("cannot create the eventfd that carries library messages to the window");
    auto *notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        // The library's thread writes to the eventfd only for the first message
        // after the window took the delivery; until deliver() runs it writes no more.
        m_delivery->request();
    });

    HandOver &h = handOver();
    {
        const std::lock_guard producing(h.producing);
        h.wakeFd = m_wakeFd;
        h.stream.reset();
        h.delivery = Delivery();
        h.queuedBytes = 0;
        h.bound = kMaxQueuedBytes;
        h.wakeUpPending = false;
    }
    const std::lock_guard guard(h.lock);
    h.receiving = true;
}

LibraryReceiver::~LibraryReceiver()
{
    HandOver &h = handOver();
    {
        // A callback waiting for room goes on at once...
        const std::lock_guard guard(h.lock);
        h.receiving = false;
        h.room.notify_all();
    }
    {
        // ...and from here on messages are dropped and nobody writes to the eventfd.
        const std::lock_guard producing(h.producing);
        if (h.wakeFd == m_wakeFd) {
            h.wakeFd = -1;
            h.stream.reset();
            h.delivery = Delivery();
            h.queuedBytes = 0;
        }
    }
    ::close(m_wakeFd);
}

void LibraryReceiver::setQueueBound(qsizetype bytes)
{
    HandOver &h = handOver();
    h.bound = std::max<qsizetype>(bytes, 1);
    const std::lock_guard guard(h.lock);
    h.room.notify_all();
}

qsizetype LibraryReceiver::queuedBytes()
{
    return handOver().queuedBytes;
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
    auto hasRoom = [&] {
        const qsizetype queued = h.queuedBytes;
        return queued == 0 || queued + qsizetype(length) <= h.bound;
    };
    if (!hasRoom()) {
        // A full queue holds the library's thread here until the window takes it.
        std::unique_lock guard(h.lock);
        h.room.wait(guard, [&] { return !h.receiving || h.releases > 0 || hasRoom(); });
        if (!h.receiving)
            return;
    }

    // Made ready and checked here, beside the window: each message is a stream
    // of its own, and the greeting check looks at the message as it came.
    const GreetingCheckResult check = checkGreeting(QByteArray::fromRawData(message, qsizetype(length)));
    const std::lock_guard producing(h.producing);
    if (h.wakeFd < 0)
        return;
    h.stream.append(QByteArrayView(message, qsizetype(length)));
    h.stream.finish();
    Delivery &delivery = h.delivery;
    // The count is the library's 32-bit integer; past its range it wraps.
    delivery.messages = qint32(quint32(delivery.messages) + 1);
    if (check.kind == GreetingCheckResult::Kind::Handle) {
        delivery.serviceWindow = check.handle;
        delivery.greeted = true;
    } else if (check.kind == GreetingCheckResult::Kind::UnreadableHandle) {
        delivery.serviceWindow = 0;
    }
    h.queuedBytes += qsizetype(length);
    if (!h.wakeUpPending.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(h.wakeFd, &one, sizeof one);
    }
}

void LibraryReceiver::deliver()
{
    m_delivery->done();
    HandOver &h = handOver();
    Delivery delivery;
    {
        // A callback making a long message ready is not waited for: the
        // window looks again a moment later.
        std::unique_lock producing(h.producing, std::try_to_lock);
        if (!producing.owns_lock()) {
            m_delivery->request();
            return;
        }
        h.wakeUpPending = false;
        if (h.delivery.messages == 0)
            return;
        delivery = std::move(h.delivery);
        h.delivery = Delivery();
        delivery.text = h.stream.take();
        h.queuedBytes = 0;
    }
    {
        const std::lock_guard guard(h.lock);
        h.room.notify_all();
    }
    emit messagesArrived(delivery);
}
