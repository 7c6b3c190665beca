// What the I/O thread does for one connection: it writes the queued sends, reads
// what the server sends, cuts it into messages and hands each to `deliver`. It is
// the only code that touches the socket once the connection stands.
#pragma once

#include "OutgoingBuffer.h"
#include "SendQueue.h"
#include "UniqueFd.h"
#include "WakeSignal.h"
#include "wire/XmlDocumentCutter.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qiro {

class IoLoop {
public:
    using Deliver = std::function<void(const char *message)>;

    // `sendQueueLimit`: the most bytes sent and not yet taken by the socket.
    IoLoop(UniqueFd socket, std::string peer, Deliver deliver, std::size_t sendQueueLimit);

    // The I/O thread's body; returns when stopped or when the connection ends.
    void run();

    // Any thread. Sends come from one thread at a time (the client's lock), each
    // after hasRoomFor said yes, so no other send can take the room meanwhile.
    bool hasRoomFor(std::size_t bytes) const;
    void send(std::string text);
    std::size_t queuedBytes() const { return queuedBytes_.load(std::memory_order_acquire); }
    std::size_t sendQueueLimit() const { return sendQueueLimit_; }
    // Closes the connection at once, as a server that stopped reading leaves the
    // queue no way to drain: not open from now on, the rest as after requestStop.
    void closeForFullQueue();
    void requestStop();
    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    // True once run() has released the socket and everything else it can.
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }

private:
    void serve();
    bool readAvailable();
    bool writePending();
    void deliverAll();
    void reportNotices();
    void finish();

    UniqueFd socket_;
    const std::string peer_;
    const Deliver deliver_;
    const std::size_t sendQueueLimit_;
    WakeSignal wake_;
    SendQueue queue_{wake_};
    std::atomic<std::size_t> queuedBytes_{0}; // in queue_ and outgoing_
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> open_{true};
    std::atomic<bool> ended_{false};

    // Used by the I/O thread only.
    OutgoingBuffer outgoing_;
    std::deque<std::string> taken_;
    wire::XmlDocumentCutter cutter_;
    std::vector<char> readBuffer_;
    std::vector<std::string> documents_;
    std::vector<wire::XmlDocumentCutter::Notice> notices_;
};

} // namespace qiro
