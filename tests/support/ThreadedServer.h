// A loopback server with a thread of its own and plain non-blocking POSIX
// sockets, so it goes on with its script whatever the GUI thread does: the
// misbehaving servers of the fault tests and the benchmarks' message source.
// Clients are served one after the other by `session`, which gets the client's
// descriptor and the stop flag; the client is closed when the session returns.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

class ThreadedServer {
public:
    using Session = std::function<void(int client, const std::atomic<bool> &stopping)>;

    // Listens on 127.0.0.1:port (0: one the system picks). receiveBuffer > 0
    // shrinks the receive buffer of accepted clients, so a session that does
    // not read holds a sender back after a few kilobytes.
    ThreadedServer(quint16 port, Session session, int receiveBuffer = 0);
    ThreadedServer(const ThreadedServer &) = delete;
    ThreadedServer &operator=(const ThreadedServer &) = delete;
    ~ThreadedServer();

    bool isListening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }
    int sessionsStarted() const { return m_started; }
    int sessionsEnded() const { return m_ended; }

    // Writes all of `bytes` unless the peer goes or the server stops; false then.
    static bool writeAll(int client, const char *bytes, std::size_t size, const std::atomic<bool> &stopping);
    // Waits until the peer closes (true) or the server stops (false), reading
    // and dropping whatever it sends; `received` counts those bytes.
    static bool waitForPeerClose(int client, const std::atomic<bool> &stopping,
                                 std::atomic<qint64> *received = nullptr);
    // Makes the close that follows a reset (RST) rather than an orderly FIN.
    static void resetOnClose(int client);

private:
    void serve();

    Session m_session;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_started{0};
    std::atomic<int> m_ended{0};
    std::thread m_thread;
};
