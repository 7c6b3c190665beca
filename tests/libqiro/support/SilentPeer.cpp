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
        // After EINTR, poll runs again with the time that is left. A deadline already past gives a
        // timeout of 0, which makes one last check without blocking.
        ready = ::poll(&watched, 1, int(qMax<qint64>(0, deadline.remainingTime())));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

SilentPeer::SilentPeer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    // A small receive window (the accepted socket inherits it), so the kernel
    // on our side holds little of what the client sends.
    const int window = 64 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel to choose one, and getsockname reads back the port it
    // picked.
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
}

SilentPeer::~SilentPeer()
{
    if (connection_ >= 0)
        ::close(connection_);
    if (listener_ >= 0)
        ::close(listener_);
}

bool SilentPeer::accept(int timeoutMs)
{
    if (listener_ < 0 || !waitReadable(listener_, QDeadlineTimer(timeoutMs)))
        return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool SilentPeer::readUntilClosed(int timeoutMs, QByteArray &received)
{
    const QDeadlineTimer deadline(timeoutMs);
    char buffer[64 * 1024];
    while (connection_ >= 0 && waitReadable(connection_, deadline)) {
        const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
        // Returns true only on an orderly close, where recv gives 0. A recv error other than EINTR
        // fails at once, and EINTR goes back to poll. On timeout it returns false, and what was
        // read stays in received.
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            received.append(buffer, got);
    }
    return false;
}
