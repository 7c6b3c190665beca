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
        messages.swap(h.queued);
        h.wakeUpPosted = false;
    }
    if (!messages.isEmpty())
        emit messagesArrived(messages);
}
