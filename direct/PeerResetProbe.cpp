#include "PeerResetProbe.h"

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

void PeerResetProbe::watch(qintptr socketDescriptor)
{
    release();
#if defined(Q_OS_LINUX)
    if (socketDescriptor >= 0)
        m_descriptor = ::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(socketDescriptor);
#endif
}

bool PeerResetProbe::peerHasReset() const
{
#if defined(Q_OS_LINUX)
    if (m_descriptor < 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    // A peer's FIN leaves the socket waiting for our own close (CLOSE_WAIT);
    // only a reset takes it straight to CLOSE while we still hold it.
    return info.tcpi_state == TCP_CLOSE;
#else
    return false;
#endif
}

void PeerResetProbe::release()
{
#if defined(Q_OS_LINUX)
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#endif
    m_descriptor = -1;
}
