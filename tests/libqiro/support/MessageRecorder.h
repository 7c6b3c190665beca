// Collects what the library hands to its receive callback. The callback is a plain
// C function, so the recorder it fills is a global one.
#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>

class MessageRecorder {
public:
    void record(const char *message);
    QList<QByteArray> messages() const;
    qsizetype count() const { return count_.load(); }
    void clear();

private:
    mutable std::mutex mutex_;
    QList<QByteArray> messages_;
    std::atomic<qsizetype> count_{0};
};

MessageRecorder &recorder();

// A QIROReceiveCallback that records into recorder(); it keeps each message up to
// its terminating NUL, exactly as a C caller sees it.
void recordMessage(const char *message);
