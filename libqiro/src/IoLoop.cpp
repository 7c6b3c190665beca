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
    : socket_(std::move(socket)), peer_(std::move(peer)), deliver_(std::move(deliver)),
      sendQueueLimit_(sendQueueLimit), readBuffer_(kReadBufferBytes)
{
}

bool IoLoop::hasRoomFor(std::size_t bytes) const
{
    const std::size_t queued = queuedBytes();
    return queued <= sendQueueLimit_ && bytes <= sendQueueLimit_ - queued;
}

void IoLoop::send(std::string text)
{
    queuedBytes_.fetch_add(text.size(), std::memory_order_acq_rel);
    queue_.push(std::move(text));
}

void IoLoop::closeForFullQueue()
{
    open_.store(false, std::memory_order_release);
    requestStop();
}

void IoLoop::requestStop()
{
    stopRequested_.store(true, std::memory_order_release);
    wake_.raise();
}

void IoLoop::run()
{
    // Nothing may escape the thread: that would end the whole program.
    try {
        serve();
    } catch (const std::exception &error) {
        debug::line(debug::kEvents, std::string("connection to " + peer_ + " ended: ") + error.what());
    } catch (...) {
        debug::line(debug::kEvents, "connection to " + peer_ + " ended by an unknown error");
    }
    finish();
    ended_.store(true, std::memory_order_release);
}

void IoLoop::serve()
{
    bool connectionStands = true;
    while (connectionStands && !stopRequested_.load(std::memory_order_acquire)) {
        pollfd watched[2] = {
            {socket_.get(), static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0},
            {wake_.fd(), POLLIN, 0},
        };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            debug::line(debug::kEvents, std::string("connection failed: poll: ") + std::strerror(errno));
            break;
        }
        if (watched[1].revents != 0) {
            wake_.clear();
            queue_.takeAll(taken_);
            outgoing_.append(taken_);
        }
        if (stopRequested_.load(std::memory_order_acquire))
            break;
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR))
            connectionStands = readAvailable();
        // Try the write at once rather than after another poll: the socket
        // usually has room, and a send should not wait for the next wake-up.
        if (connectionStands && !outgoing_.empty())
            connectionStands = writePending();
    }
}

bool IoLoop::readAvailable()
{
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t received = ::recv(socket_.get(), readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
        if (received == 0) {
            debug::line(debug::kEvents, "server closed the connection to " + peer_);
            return false;
        }
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            debug::line(debug::kEvents, "connection to " + peer_ + " failed: " + std::strerror(errno));
            return false;
        }
        const std::string_view bytes(readBuffer_.data(), static_cast<std::size_t>(received));
        debug::wireIn(bytes);
        cutter_.feed(bytes, documents_, notices_);
        reportNotices();
        deliverAll();
        if (stopRequested_.load(std::memory_order_acquire))
            return true;
    }
    return true;
}

void IoLoop::deliverAll()
{
    for (const std::string &document : documents_) {
        // Once QIRODisconnect has been asked for, nothing more is delivered, even
        // messages that came in the same read.
        if (stopRequested_.load(std::memory_order_acquire))
            break;
        debug::line(debug::kEvents, "received message: " + debug::byteCount(document.size()));
        deliver_(document.c_str());
    }
    documents_.clear();
}

void IoLoop::reportNotices()
{
    using Kind = wire::XmlDocumentCutter::Notice::Kind;
    for (const auto &notice : notices_) {
        if (notice.kind == Kind::SkippedBytes)
            debug::line(debug::kEvents, "dropped " + debug::byteCount(notice.bytes) + " outside any message");
        else
            debug::line(debug::kEvents, "dropped a message of " + debug::byteCount(notice.bytes) +
                                            ": longer than the limit of " +
                                            debug::byteCount(wire::XmlDocumentCutter::kDefaultMaxDocumentBytes));
    }
    notices_.clear();
}

bool IoLoop::writePending()
{
    int error = 0;
    const std::size_t before = outgoing_.pendingBytes();
    const OutgoingBuffer::Result result = outgoing_.writeTo(socket_.get(), error);
    queuedBytes_.fetch_sub(before - outgoing_.pendingBytes(), std::memory_order_acq_rel);
    if (result != OutgoingBuffer::Result::Failed)
        return true;
    debug::line(debug::kEvents, "connection to " + peer_ + " failed: " + std::strerror(error));
    return false;
}

void IoLoop::finish()
{
    open_.store(false, std::memory_order_release);
    if (stopRequested_.load(std::memory_order_acquire)) {
        // Sends made just before the disconnect still go out as far as the socket
        // takes them now; waiting for a server that does not read would make
        // QIRODisconnect hang.
        queue_.takeAll(taken_);
        outgoing_.append(taken_);
        int error = 0;
        outgoing_.writeTo(socket_.get(), error);
        if (!outgoing_.empty())
            debug::line(debug::kEvents, "dropped " + debug::byteCount(outgoing_.pendingBytes()) +
                                            " not yet written to " + peer_);
    }
    outgoing_.clear();
    // Closing a socket with unread bytes makes the kernel reset the connection,
    // and a reset can destroy our last bytes before the server reads them. So end
    // our direction first and throw away what is still waiting to be read.
    // Bounded, as a flooding server would otherwise keep us here.
    ::shutdown(socket_.get(), SHUT_WR);
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (::recv(socket_.get(), readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT) <= 0)
            break;
    }
    socket_.reset();
    // A connection stopped from inside the callback is destroyed only when a
    // later connect or disconnect joins its thread; until then it holds no
    // descriptor and little memory.
    wake_.close();
    std::vector<char>().swap(readBuffer_);
    cutter_ = wire::XmlDocumentCutter();
}

} // namespace qiro
