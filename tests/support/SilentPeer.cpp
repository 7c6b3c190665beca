/*
 * Sets up a loopback listener on a system-chosen port with plain POSIX sockets in the constructor,
 * accepts one connection on request and reads from it only in readUntilClosed. A failure in the
 * constructor leaves m_listener at -1, which isListening reports and accept turns into false. Both
 * descriptors are closed with the object.
 */
#include "SilentPeer.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Waits until `fd` is readable; false on timeout or error.
bool waitReadable(int fd, const QDeadlineTimer &deadline)
{
    pollfd watched{fd, POLLIN, 0};
    int ready;
    do {
        // Each retry after EINTR waits only for what is left of the same deadline; once the
        // deadline has passed, poll checks without waiting.
        ready = ::poll(&watched, 1, int(qMax<qint64>(0, deadline.remainingTime())));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

SilentPeer::SilentPeer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    // A small receive window (the accepted socket inherits it), so the kernel
    // on our side holds little of what the client sends.
    const int window = 64 * 1024;
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel chooses one and getsockname reads it back.
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
}

SilentPeer::~SilentPeer()
{
    if (m_connection >= 0)
        ::close(m_connection);
    if (m_listener >= 0)
        ::close(m_listener);
}

bool SilentPeer::accept(int timeoutMs)
{
    if (m_listener < 0 || !waitReadable(m_listener, QDeadlineTimer(timeoutMs)))
        return false;
    // The client's address is not needed, so both out-arguments are null.
    m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_connection >= 0;
}

bool SilentPeer::readUntilClosed(int timeoutMs, QByteArray &received)
{
    const QDeadlineTimer deadline(timeoutMs);
    char buffer[64 * 1024];
    while (m_connection >= 0 && waitReadable(m_connection, deadline)) {
        const ssize_t got = ::recv(m_connection, buffer, sizeof buffer, 0);
        // recv returns 0 when the client closes normally, the only way to return true.
        if (got == 0)
            return true;
        // EINTR goes back to waiting; any other error ends with false.
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            received.append(buffer, got);
    }
    return false;
}
