#include "LibraryReceiver.h"

#include "GreetingCheck.h"
#include "PacedAction.h"
#include "ReceivedTextStream.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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
    // The library's thread's own: the messages made ready, one callback at a
    // time. Taken before `lock`, never while holding it.
    std::mutex producing;
    ReceivedTextStream stream;

    std::mutex lock;
    std::condition_variable room; // the window took the delivery, or nobody should wait
    int wakeFd = -1;              // -1 while no receiver exists
    LibraryReceiver::Delivery delivery;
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
    const std::lock_guard producing(h.producing);
    h.stream.reset();
    const std::lock_guard guard(h.lock);
    h.wakeFd = m_wakeFd;
    h.delivery = Delivery();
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
            h.delivery = Delivery();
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
    const std::lock_guard producing(h.producing);
    {
        std::unique_lock guard(h.lock);
        // A full queue holds the library's thread here until the window takes it.
        h.room.wait(guard, [&] {
            return h.wakeFd < 0 || h.releases > 0 || h.queuedBytes == 0 ||
                   h.queuedBytes + qsizetype(length) <= h.bound;
        });
        if (h.wakeFd < 0)
            return;
    }

    // Made ready and checked here, beside the window: each message is a stream
    // of its own, and the greeting check looks at the message as it came.
    const QByteArrayView bytes(message, qsizetype(length));
    h.stream.append(bytes);
    h.stream.finish();
    ReceivedText text = h.stream.take();
    const GreetingCheckResult check = checkGreeting(QByteArray::fromRawData(message, qsizetype(length)));

    const std::lock_guard guard(h.lock);
    if (h.wakeFd < 0)
        return;
    Delivery &delivery = h.delivery;
    delivery.text.append(std::move(text));
    // The count is the library's 32-bit integer; past its range it wraps.
    delivery.messages = qint32(quint32(delivery.messages) + 1);
    if (check.kind == GreetingCheckResult::Kind::Handle) {
        delivery.serviceWindow = check.handle;
        delivery.greeted = true;
    } else if (check.kind == GreetingCheckResult::Kind::UnreadableHandle) {
        delivery.serviceWindow = 0;
    }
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
    Delivery delivery;
    {
        const std::lock_guard guard(h.lock);
        h.wakeUpPending = false;
        if (h.delivery.messages == 0)
            return;
        delivery = std::move(h.delivery);
        h.delivery = Delivery();
        h.queuedBytes = 0;
        h.room.notify_all();
    }
    emit messagesArrived(delivery);
}
