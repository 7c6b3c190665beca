#pragma once

#include "ConnectionWatch.h"
#include "ReceivedText.h"
#include "ReceivedTextStream.h"
#include "UnsentBlocks.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// One connection's socket, served by a thread of its own: it looks the host
// up, connects, writes what is sent and reads what arrives, so that no byte
// of a reply passes through the window's thread. What it reads it decodes
// into pane text there and then (ReceivedTextStream), or keeps as it came.
//
// What it has to tell waits here, under a lock of its own, and `wakeWindow`
// says there is news, once until the window takes it. What waits is bounded:
// with that much unread, the thread stops reading and TCP holds the server back.
class ConnectionIo {
public:
    // Why the connection ended, as the system said.
    struct Failure {
        enum class Stage { Lookup, Connect, Connected } stage;
        int error;         // errno
        bool whileSending; // bytes were still waiting to be written
    };

    // What happened since the window last looked.
    struct News {
        bool connected = false;
        bool arrived = false; // data waits to be taken
        bool ended = false;
        std::optional<Failure> failure;
    };

    // `decodesText`: what arrives becomes pane text (takeText), or stays bytes (takeBytes).
    ConnectionIo(const QString &host, quint16 port, bool decodesText, std::function<void()> wakeWindow,
                 ConnectionWatch watch = {});
    // Stops the thread and waits for it: it is never busy for long, but for
    // a name lookup, which the system answers for "localhost" at once.
    ~ConnectionIo();
    ConnectionIo(const ConnectionIo &) = delete;
    ConnectionIo &operator=(const ConnectionIo &) = delete;

    // From the window's thread.
    News takeNews();
    void takeBytes(QByteArray &bytes);
    ReceivedText takeText();
    void send(QByteArray block);
    qint64 unsentBytes() const { return std::max<qint64>(m_unsentBytes.load(std::memory_order_relaxed), 0); }
    // Ends the connection at once; nothing is written or read after it.
    void stop();

    // What may wait for the window, in bytes or characters: a few of its
    // turns' worth of a fast server's output.
    static constexpr qsizetype kWaitingBound = qsizetype(32) << 20;

private:
    void run(const QString &host, quint16 port);
    bool connectTo(const QString &host, quint16 port, int &socket);
    // 0 once connected, the errno that stopped it, or EINTR when stopped.
    int waitForConnect(int socket);
    // What the window has not taken yet, under m_lock.
    qsizetype waiting() const;
    void serve(int socket);
    // Reads until the system has nothing more, the window has enough waiting,
    // or the connection ends.
    enum class Reading { Drained, Paused, Ended };
    Reading readAvailable(int socket);
    // Writes until the system takes no more; false when the connection ended.
    bool writeQueued(int socket);
    void arrived(const char *bytes, qsizetype count);
    void end(std::optional<Failure> failure);
    void wakeIo();
    void drainWake();
    bool stopping();

    const bool m_decodesText;
    const ConnectionWatch m_watch;
    const std::function<void()> m_wakeWindow;
    int m_wakeFd; // the window wakes the thread through it

    mutable std::mutex m_lock;
    // Under m_lock: what the window asked for...
    std::vector<QByteArray> m_toSend;
    bool m_stop = false;
    bool m_roomWanted = false; // the thread waits for the window to take what arrived
    // ...and what the thread has to tell.
    News m_news;
    bool m_windowWoken = false;
    QByteArray m_bytes;
    ReceivedText m_text;
    std::atomic<qint64> m_unsentBytes{0};

    // The thread's own.
    ReceivedTextStream m_stream;
    UnsentBlocks m_sending;
    std::vector<char> m_readBuffer;
    std::thread m_thread; // last: it starts once everything else is made
};
