#include "qiro/LibraryReceiver.h"

#include <QMetaObject>

#include <deque>
#include <mutex>
#include <string>

namespace {

struct HandOver {
    std::mutex lock;
    LibraryReceiver *receiver = nullptr; // guarded by lock
    // Plain strings, not Qt's implicitly shared arrays: nothing crosses from the
    // library's thread to the GUI thread but bytes copied under the lock.
    std::deque<std::string> queued;      // guarded by lock
    bool wakeUpPosted = false;           // guarded by lock
};

// What one turn of the GUI thread's event loop takes over at most: a flood is
// shown in steps, with input and painting served between them.
constexpr qsizetype kMaxBatchBytes = 256 * 1024;

HandOver &handOver()
{
    static HandOver instance;
    return instance;
}

} // namespace

LibraryReceiver::LibraryReceiver(QObject *parent) : QObject(parent)
{
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    h.receiver = this;
    h.queued.clear();
    h.wakeUpPosted = false;
}

LibraryReceiver::~LibraryReceiver()
{
    // From here on messages are dropped; a wake-up already posted to this object
    // is discarded by Qt together with the object.
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    if (h.receiver == this) {
        h.receiver = nullptr;
        h.queued.clear();
    }
}

void LibraryReceiver::LibraryReceive(const char *message)
{
    if (!message)
        return;
    std::string copy(message); // valid only during this call
    HandOver &h = handOver();
    const std::lock_guard guard(h.lock);
    if (!h.receiver)
        return;
    h.queued.push_back(std::move(copy));
    if (!h.wakeUpPosted) {
        h.wakeUpPosted = true;
        QMetaObject::invokeMethod(h.receiver, &LibraryReceiver::deliver, Qt::QueuedConnection);
    }
}

void LibraryReceiver::deliver()
{
    QByteArrayList messages;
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
        if (h.queued.empty())
            h.wakeUpPosted = false;
        else // the rest follows on the next turn, after other events
            QMetaObject::invokeMethod(this, &LibraryReceiver::deliver, Qt::QueuedConnection);
    }
    if (!messages.isEmpty())
        emit messagesArrived(messages);
}
