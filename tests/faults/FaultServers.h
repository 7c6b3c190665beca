#pragma once

// Misbehaving servers for the fault tests, and the process figures the tests
// watch while the servers misbehave.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ProcessFigures {

inline int entriesIn(const char *folder)
{
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

inline int openDescriptors() { return entriesIn("/proc/self/fd"); }
inline int threads() { return entriesIn("/proc/self/task"); }

inline long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ':';
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

inline long residentKiB() { return statusKiB("VmRSS"); }

} // namespace ProcessFigures

// The real qiro-sample-server as a child process, with no window; killed with
// the object unless the test kills it first.
class SampleServer {
public:
    SampleServer() = default;
    SampleServer(const SampleServer &) = delete;
    SampleServer &operator=(const SampleServer &) = delete;
    ~SampleServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts it with `arguments` and waits for its "listening on port N" line.
    bool start(QStringList arguments)
    {
        arguments << QStringLiteral("--no-window");
        m_process.setStandardErrorFile(QProcess::nullDevice()); // one line per request: noise here
        m_process.start(qEnvironmentVariable("QUILLET_BIN_DIR") + QStringLiteral("/qiro-sample-server"), arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray output;
        while (!output.contains('\n') && m_process.waitForReadyRead(10000))
            output += m_process.readAllStandardOutput();
        static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        const QRegularExpressionMatch match = listening.match(QString::fromLatin1(output));
        m_port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
        return m_port != 0;
    }

    quint16 port() const { return m_port; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    // SIGKILL, as a crash ends a server: no chance to finish what it was writing.
    void killNow()
    {
        signal(SIGKILL);
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// A loopback server with a thread of its own and plain blocking-free POSIX
// sockets, so it goes on with its misbehaviour whatever the GUI thread does.
// Clients are served one after the other by `session`, which gets the client's
// descriptor and the stop flag; the client is closed when the session returns.
class ThreadedServer {
public:
    using Session = std::function<void(int client, const std::atomic<bool> &stopping)>;

    // receiveBuffer > 0 shrinks the receive buffer of accepted clients, so a
    // session that does not read holds a sender back after a few kilobytes.
    ThreadedServer(quint16 port, Session session, int receiveBuffer = 0) : m_session(std::move(session))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (receiveBuffer > 0)
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ThreadedServer(const ThreadedServer &) = delete;
    ThreadedServer &operator=(const ThreadedServer &) = delete;
    ~ThreadedServer()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    bool isListening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }
    int sessionsStarted() const { return m_started; }
    int sessionsEnded() const { return m_ended; }

    // Writes all of `bytes` unless the peer goes or the server stops; false then.
    static bool writeAll(int client, const char *bytes, std::size_t size, const std::atomic<bool> &stopping)
    {
        while (size > 0) {
            if (stopping)
                return false;
            const ssize_t written = ::send(client, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                bytes += written;
                size -= std::size_t(written);
            } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd wait{client, POLLOUT, 0};
                ::poll(&wait, 1, 20);
            } else {
                return false;
            }
        }
        return true;
    }

    // Waits until the peer closes (true) or the server stops (false), reading
    // and dropping whatever it sends; `received` counts those bytes.
    static bool waitForPeerClose(int client, const std::atomic<bool> &stopping, std::atomic<qint64> *received = nullptr)
    {
        char buffer[4096];
        while (!stopping) {
            pollfd wait{client, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            if (got > 0 && received)
                *received += got;
        }
        return false;
    }

    // Makes the close that follows a reset (RST) rather than an orderly FIN.
    static void resetOnClose(int client)
    {
        const linger abortive{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }

private:
    void serve()
    {
        while (!m_stopping) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_started;
            m_session(client, m_stopping);
            ::close(client);
            ++m_ended;
        }
    }

    Session m_session;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_started{0};
    std::atomic<int> m_ended{0};
    std::thread m_thread;
};
