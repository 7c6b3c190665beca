#include "TcpConnector.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qiro {
namespace {

using Failure = TcpConnectResult::Failure;

struct AddrInfoDeleter {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};

// Connects one address; returns 0 or the errno that stopped it.
int connectAddress(const addrinfo &address, std::chrono::milliseconds timeout, UniqueFd &out)
{
    UniqueFd socket(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (!socket)
        return errno;
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS)
            return errno;
        pollfd wait{socket.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        if (error != 0)
            return error;
    }
    // Requests are small and answered one by one: send each at once.
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    out = std::move(socket);
    return 0;
}

} // namespace

TcpConnectResult connectTcp(const std::string &host, int port, std::chrono::milliseconds timeoutPerAddress)
{
    TcpConnectResult result;
    if (host.empty() || port < 1 || port > 65535) {
        result.failure = Failure::BadRequest;
        result.detail = host.empty() ? "no host given" : "port out of range";
        return result;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    if (lookup != 0 || !addresses) {
        result.failure = Failure::LookupFailed;
        result.detail = lookup == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(lookup);
        return result;
    }

    // An address of a family the machine does not route (say ::1 with IPv6 off)
    // says nothing; one refusal or silence means no server is there.
    bool nothingAccepted = false;
    for (const addrinfo *address = addresses.get(); address; address = address->ai_next) {
        const int error = connectAddress(*address, timeoutPerAddress, result.socket);
        if (error == 0)
            return result;
        // Keep the reason of the first address: usually the one the user expects.
        if (result.detail.empty())
            result.detail = std::strerror(error);
        if (error == ECONNREFUSED || error == ETIMEDOUT)
            nothingAccepted = true;
    }
    result.failure = nothingAccepted ? Failure::NothingAccepts : Failure::Other;
    return result;
}

} // namespace qiro
