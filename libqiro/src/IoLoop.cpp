#include "IoLoop.h"

#include "DebugLog.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace qiro {
namespace {

constexpr std::size_t kReadBufferBytes = 256 * 1024;
// Reads per wake-up before the loop looks at its sends again, so a flooding
// server cannot hold up the requests.
constexpr int kReadsPerTurn = 4;

} // namespace

IoLoop::IoLoop(UniqueFd socket, std::string peer, Deliver deliver, std::size_t sendQueueLimit)
    : m_socket(std::move(socket)), m_peer(std::move(peer)), m_deliver(std::move(deliver)),
      m_sendQueueLimit(sendQueueLimit), m_readBuffer(kReadBufferBytes)
{
}

bool IoLoop::hasRoomFor(std::size_t bytes) const
{
    const std::size_t queued = queuedBytes();
    return queued <= m_sendQueueLimit && bytes <= m_sendQueueLimit - queued;
}

void IoLoop::send(std::string text)
{
    m_queuedBytes.fetch_add(text.size(), std::memory_order_acq_rel);
    m_queue.push(std::move(text));
}

void IoLoop::closeForFullQueue()
{
    m_open.store(false, std::memory_order_release);
    requestStop();
}

void IoLoop::requestStop()
{
    m_stopRequested.store(true, std::memory_order_release);
    m_wake.raise();
}

void IoLoop::run()
{
    // Nothing may escape the thread: that would end the whole program.
    try {
        serve();
    } catch (const std::exception &error) {
        debug::line(debug::kEvents, std::string("connection to " + m_peer + " ended: ") + error.what());
    } catch (...) {
        debug::line(debug::kEvents, "connection to " + m_peer + " ended by an unknown error");
    }
    finish();
    m_ended.store(true, std::memory_order_release);
}

void IoLoop::serve()
{
    bool connectionStands = true;
    while (connectionStands && !m_stopRequested.load(std::memory_order_acquire)) {
        pollfd watched[2] = {
            {m_socket.get(), static_cast<short>(POLLIN | (m_outgoing.empty() ? 0 : POLLOUT)), 0},
            {m_wake.fd(), POLLIN, 0},
        };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            debug::line(debug::kEvents, std::string("connection failed: poll: ") + std::strerror(errno));
            break;
        }
        if (watched[1].revents != 0) {
            m_wake.clear();
            m_queue.takeAll(m_taken);
            m_outgoing.append(m_taken);
        }
        if (m_stopRequested.load(std::memory_order_acquire))
            break;
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR))
            connectionStands = readAvailable();
        // Try the write at once rather than after another poll: the socket
        // usually has room, and a send should not wait for the next wake-up.
        if (connectionStands && !m_outgoing.empty())
            connectionStands = writePending();
    }
}

bool IoLoop::readAvailable()
{
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t received = ::recv(m_socket.get(), m_readBuffer.data(), m_readBuffer.size(), MSG_DONTWAIT);
        if (received == 0) {
            debug::line(debug::kEvents, "server closed the connection to " + m_peer);
            return false;
        }
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            debug::line(debug::kEvents, "connection to " + m_peer + " failed: " + std::strerror(errno));
            return false;
        }
        const std::string_view bytes(m_readBuffer.data(), static_cast<std::size_t>(received));
        debug::wireIn(bytes);
        m_cutter.feed(bytes, m_documents, m_notices);
        reportNotices();
        deliverAll();
        if (m_stopRequested.load(std::memory_order_acquire))
            return true;
    }
    return true;
}

void IoLoop::deliverAll()
{
    for (const std::string &document : m_documents) {
        // Once QIRODisconnect has been asked for, nothing more is delivered, even
        // messages that came in the same read.
        if (m_stopRequested.load(std::memory_order_acquire))
            break;
        debug::line(debug::kEvents, "received message: " + debug::byteCount(document.size()));
        m_deliver(document.c_str());
    }
    m_documents.clear();
}

void IoLoop::reportNotices()
{
    using Kind = wire::XmlDocumentCutter::Notice::Kind;
    for (const auto &notice : m_notices) {
        if (notice.kind == Kind::SkippedBytes)
            debug::line(debug::kEvents, "dropped " + debug::byteCount(notice.bytes) + " outside any message");
        else
            debug::line(debug::kEvents, "dropped a message of " + debug::byteCount(notice.bytes) +
                                            ": longer than the limit of " +
                                            debug::byteCount(wire::XmlDocumentCutter::kDefaultMaxDocumentBytes));
    }
    m_notices.clear();
}

bool IoLoop::writePending()
{
    int error = 0;
    const std::size_t before = m_outgoing.pendingBytes();
    const OutgoingBuffer::Result result = m_outgoing.writeTo(m_socket.get(), error);
    m_queuedBytes.fetch_sub(before - m_outgoing.pendingBytes(), std::memory_order_acq_rel);
    if (result != OutgoingBuffer::Result::Failed)
        return true;
    debug::line(debug::kEvents, "connection to " + m_peer + " failed: " + std::strerror(error));
    return false;
}

void IoLoop::finish()
{
    m_open.store(false, std::memory_order_release);
    if (m_stopRequested.load(std::memory_order_acquire)) {
        // Sends made just before the disconnect still go out as far as the socket
        // takes them now; waiting for a server that does not read would make
        // QIRODisconnect hang.
        m_queue.takeAll(m_taken);
        m_outgoing.append(m_taken);
        int error = 0;
        m_outgoing.writeTo(m_socket.get(), error);
        if (!m_outgoing.empty())
            debug::line(debug::kEvents,
                        "dropped " + debug::byteCount(m_outgoing.pendingBytes()) + " not yet written to " + m_peer);
    }
    m_outgoing.clear();
    // Closing a socket with unread bytes makes the kernel reset the connection,
    // and a reset can destroy our last bytes before the server reads them. So end
    // our direction first and throw away what is still waiting to be read.
    // Bounded, as a flooding server would otherwise keep us here.
    ::shutdown(m_socket.get(), SHUT_WR);
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (::recv(m_socket.get(), m_readBuffer.data(), m_readBuffer.size(), MSG_DONTWAIT) <= 0)
            break;
    }
    m_socket.reset();
    // A connection stopped from inside the callback is destroyed only when a
    // later connect or disconnect joins its thread; until then it holds no
    // descriptor and little memory.
    m_wake.close();
    std::vector<char>().swap(m_readBuffer);
    m_cutter = wire::XmlDocumentCutter();
}

} // namespace qiro
