/*
 * Runs a loopback TCP listener on a thread of its own. The constructor binds, listens and reads
 * back the port, then starts serve. serve polls the listener every 20 ms and hands each accepted
 * client, one at a time, to the session along with the shared stop flag. The static helpers give
 * sessions non-blocking writes, reads until the peer closes, and an abortive close, and the loops
 * check that flag so the destructor's join returns soon after it is set.
 */
#include "ThreadedServer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ThreadedServer::ThreadedServer(quint16 port, Session session, int receiveBuffer) : m_session(std::move(session))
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
    // getsockname reads back the bound address, so with port 0 m_port holds the port the system
    // picked.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ThreadedServer::~ThreadedServer()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

bool ThreadedServer::writeAll(int client, const char *bytes, std::size_t size, const std::atomic<bool> &stopping)
{
    while (size > 0) {
        if (stopping)
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE, and
        // MSG_DONTWAIT keeps the loop able to look at the stop flag.
        const ssize_t written = ::send(client, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            bytes += written;
            size -= std::size_t(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The send buffer is full: wait up to 20 ms for room, then check the stop flag again.
            pollfd wait{client, POLLOUT, 0};
            ::poll(&wait, 1, 20);
        } else {
            return false;
        }
    }
    return true;
}

bool ThreadedServer::waitForPeerClose(int client, const std::atomic<bool> &stopping, std::atomic<qint64> *received)
{
    char buffer[4096];
    while (!stopping) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0)
            continue;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero bytes is the orderly close, and any error other than a retryable one also counts as
        // the peer gone.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (got > 0 && received)
            *received += got;
    }
    return false;
}

void ThreadedServer::resetOnClose(int client)
{
    // Linger on with a zero timeout makes the later close send RST instead of FIN.
    const linger abortive{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void ThreadedServer::serve()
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
