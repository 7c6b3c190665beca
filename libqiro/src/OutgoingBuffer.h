// The I/O thread's texts on their way into the socket. Writes never block: they
// put as much as the socket takes and remember where the next write goes on.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace qiro {

class OutgoingBuffer {
public:
    enum class Result { AllWritten, SocketFull, Failed };

    // Takes the texts out of `texts`, appending them after what is pending.
    void append(std::deque<std::string> &texts);

    bool empty() const { return m_texts.empty(); }
    std::size_t pendingBytes() const { return m_pendingBytes; }

    // Writes until everything is out or the socket is full; on Failed, `error`
    // holds the errno.
    Result writeTo(int socket, int &error);

    void clear();

private:
    void consume(std::size_t bytes);

    std::deque<std::string> m_texts;
    std::size_t m_frontOffset = 0; // bytes of m_texts.front() already written
    std::size_t m_pendingBytes = 0;
};

} // namespace qiro
