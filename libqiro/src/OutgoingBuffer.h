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

    bool empty() const { return texts_.empty(); }
    std::size_t pendingBytes() const { return pendingBytes_; }

    // Writes until everything is out or the socket is full; on Failed, `error`
    // holds the errno.
    Result writeTo(int socket, int &error);

    void clear();

private:
    void consume(std::size_t bytes);

    std::deque<std::string> texts_;
    std::size_t frontOffset_ = 0; // bytes of texts_.front() already written
    std::size_t pendingBytes_ = 0;
};

} // namespace qiro
