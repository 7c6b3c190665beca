#include "qiro/LibraryReceiver.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace {

// What the library's thread shares with the GUI thread. The library's thread
// touches nothing of Qt: it queues plain bytes and, for the first of a run of
// messages, writes to an eventfd that the GUI thread's event loop watches.
struct HandOver {
    std::mutex lock;
    int wakeFd = -1;                // guarded by lock; -1 while no receiver exists
    std::deque<std::string> queued; // guarded by lock
    bool wakeUpPending = false;     // guarded by lock
};

HandOver &handOver()
{
    static HandOver instance;
    return instance;
}

// What one turn of the GUI thread's event loop takes over at most: a flood is
// shown in steps, with input and painting served between them.
constexpr qsizetype kMaxBatchBytes = 256 * 1024;

} // namespace

LibraryReceiver::LibraryReceiver(QObject *parent)
    : QObject(parent), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wakeFd < 0)
        qFatal("cannot create the eventfd that carries library messages to the window");
    auto *notifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        deliver();
    });

    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    h.wakeFd = m_wakeFd;
    h.queued.clear();
    h.wakeUpPending = false;
}

LibraryReceiver::~LibraryReceiver()
{
    {
        // From here on messages are dropped, and nobody writes to the eventfd.
        HandOver &h = handOver();
        const std::lock_guard guard(h.lock);
        if (h.wakeFd == m_wakeFd) {
            h.wakeFd = -1;
            h.queued.clear();
        }
    }
    ::close(m_wakeFd);
}

void LibraryReceiver::LibraryReceive(const char *message)
{
    if (!message)
        return;
    std::string copy(message); // valid only during this call
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    if (h.wakeFd < 0)
        return;
    h.queued.push_back(std::move(copy));
    if (!h.wakeUpPending) {
        h.wakeUpPending = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(h.wakeFd, &one, sizeof one);
    }
}

void LibraryReceiver::deliver()
{
    QByteArrayList messages;
    bool more = false;
    {
        HandOver &h = handOver();
        const std::lock_guard guard(h.lock);
        qsizetype bytes = 0;
        while (!h.queued.empty() && (messages.isEmpty() || bytes < kMaxBatchBytes)) {
            const std::string &next = h.queued.front();
            messages.push_back(QByteArray(next.data(), qsizetype(next.size())));
            bytes += qsizetype(next.size());
            h.queued.pop_front();
        }
        more = !h.queued.empty();
        h.wakeUpPending = more;
    }
    // The rest follows on the next turn, after other events.
    if (more)
        QMetaObject::invokeMethod(this, &LibraryReceiver::deliver, Qt::QueuedConnection);
    if (!messages.isEmpty())
        emit messagesArrived(messages);
}
