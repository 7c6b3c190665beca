// Collects what the client library hands to its receive callback. The callback
// is a plain C function, so the recorder it fills is a global one.
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>

class MessageRecorder {
public:
    void record(const char *message);
    // Counts the message and its bytes without keeping it.
    void count(const char *message);
    QList<QByteArray> messages() const;
    qsizetype count() const { return m_count.load(); }
    qint64 bytes() const { return m_bytes.load(); }
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_messages;
    std::atomic<qsizetype> m_count{0};
    std::atomic<qint64> m_bytes{0};
};

MessageRecorder &recorder();

// A QIROReceiveCallback that records into recorder(); it keeps each message up to
// its terminating NUL, exactly as a C caller sees it.
void recordMessage(const char *message);
// A QIROReceiveCallback that only counts into recorder(), taking no lock: the
// cheapest client a benchmark can set against another.
void countMessage(const char *message);
