#include "qiro/LibraryReceiver.h"

#include <QMetaObject>

#include <mutex>

namespace {

struct HandOver {
    std::mutex lock;
    LibraryReceiver *receiver = nullptr; // guarded by lock
    QByteArrayList queued;               // guarded by lock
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
    QByteArray copy(message); // valid only during this call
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
        qsizetype taken = 0;
        qsizetype bytes = 0;
        while (taken < h.queued.size() && (taken == 0 || bytes < kMaxBatchBytes))
            bytes += h.queued[taken++].size();
        if (taken == h.queued.size()) {
            messages.swap(h.queued);
            h.wakeUpPosted = false;
        } else {
            messages = h.queued.mid(0, taken);
            h.queued.remove(0, taken);
            // The rest follows on the next turn, after other events.
            QMetaObject::invokeMethod(this, &LibraryReceiver::deliver, Qt::QueuedConnection);
        }
    }
    if (!messages.isEmpty())
        emit messagesArrived(messages);
}
