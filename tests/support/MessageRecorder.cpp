/*
 * Fills the global recorder: record keeps each message under a mutex, count only adds to the
 * atomic totals, and clear empties the list and resets both totals.
 */
#include "MessageRecorder.h"

#include <cstring>

void MessageRecorder::record(const char *message)
{
    // Copied before the lock is taken, so measuring and allocating the copy does not hold up other
    // callers.
    const QByteArray copy(message);
    const std::lock_guard lock(m_mutex);
    m_messages.append(copy);
    m_bytes += copy.size();
    ++m_count;
}

void MessageRecorder::count(const char *message)
{
    m_bytes += qint64(std::strlen(message));
    ++m_count;
}

QList<QByteArray> MessageRecorder::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

void MessageRecorder::clear()
{
    const std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_count = 0;
    m_bytes = 0;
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

void countMessage(const char *message)
{
    recorder().count(message);
}
