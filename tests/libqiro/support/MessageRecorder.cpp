/*
 * Keeps every message passed to recordMessage in one function-local static recorder, its list
 * under a mutex so callback threads and tests can share it.
 */
#include "MessageRecorder.h"

void MessageRecorder::record(const char *message)
{
    const std::lock_guard lock(mutex_);
    messages_.append(QByteArray(message));
    ++count_;
}

QList<QByteArray> MessageRecorder::messages() const
{
    const std::lock_guard lock(mutex_);
    return messages_;
}

void MessageRecorder::clear()
{
    const std::lock_guard lock(mutex_);
    messages_.clear();
    count_ = 0;
}

MessageRecorder &recorder()
{
    static MessageRecorder instance;
    return instance;
}

void recordMessage(const char *message)
{
    recorder().record(message);
}
