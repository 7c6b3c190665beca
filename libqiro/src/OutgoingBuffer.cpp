/*
 * Keeps the I/O thread's pending texts in a deque and writes them with non-blocking sendmsg calls,
 * gathering up to 64 texts per call. append moves texts in, and writeTo loops until the deque is
 * empty, the socket is full or a write fails. consume drops whatever the kernel took and keeps
 * m_frontOffset and m_pendingBytes in step, so a partial write resumes in the middle of a text.
 */
#include "OutgoingBuffer.h"

#include "DebugLog.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace qiro {
namespace {

// Many small sends go out in one system call.
constexpr std::size_t kMaxPiecesPerWrite = 64;

} // namespace

void OutgoingBuffer::append(std::deque<std::string> &texts)
{
    for (auto &text : texts) {
        if (text.empty())
            continue;
        m_pendingBytes += text.size();
        m_texts.push_back(std::move(text));
    }
    texts.clear();
}

OutgoingBuffer::Result OutgoingBuffer::writeTo(int socket, int &error)
{
    while (!m_texts.empty()) {
        iovec pieces[kMaxPiecesPerWrite];
        std::size_t count = 0;
        for (auto text = m_texts.begin(); text != m_texts.end() && count < kMaxPiecesPerWrite; ++text) {
            // Only the first piece can be partly written already, so only it skips m_frontOffset;
            // a 10-byte front with offset 4 gives a 6-byte piece.
            const std::size_t skip = count == 0 ? m_frontOffset : 0;
            pieces[count].iov_base = text->data() + skip;
            pieces[count].iov_len = text->size() - skip;
            ++count;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL: a server that went away must not kill the program by SIGPIPE.
        const ssize_t written = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Result::SocketFull;
            error = errno;
            return Result::Failed;
        }
        // A short write is normal: consume moves through whole texts and into the next one, and
        // the next turn rebuilds the pieces from the new front.
        consume(static_cast<std::size_t>(written));
    }
    return Result::AllWritten;
}

void OutgoingBuffer::consume(std::size_t bytes)
{
    m_pendingBytes -= bytes;
    while (bytes > 0) {
        const std::string &front = m_texts.front();
        // Example: 15 bytes written over texts of 10 and 8 at offset 0 take 10 and pop the first,
        // then leave the second at offset 5.
        const std::size_t take = std::min(bytes, front.size() - m_frontOffset);
        debug::wireOut(std::string_view(front).substr(m_frontOffset, take));
        m_frontOffset += take;
        bytes -= take;
        if (m_frontOffset == front.size()) {
            m_texts.pop_front();
            m_frontOffset = 0;
        }
    }
}

void OutgoingBuffer::clear()
{
    m_texts.clear();
    m_frontOffset = 0;
    m_pendingBytes = 0;
}

} // namespace qiro
