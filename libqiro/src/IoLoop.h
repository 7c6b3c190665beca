// What the I/O thread does for one connection: it writes the queued sends, reads
// what the server sends, cuts it into messages and hands each to `deliver`. It is
// the only code that touches the socket once the connection stands.
#pragma once

#include "OutgoingBuffer.h"
#include "SendQueue.h"
#include "UniqueFd.h"
#include "WakeSignal.h"
#include "XmlDocumentCutter.h"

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
    std::size_t queuedBytes() const { return m_queuedBytes.load(std::memory_order_acquire); }
    std::size_t sendQueueLimit() const { return m_sendQueueLimit; }
    // Closes the connection at once, as a server that stopped reading leaves the
    // queue no way to drain: not open from now on, the rest as after requestStop.
    void closeForFullQueue();
    void requestStop();
    bool isOpen() const { return m_open.load(std::memory_order_acquire); }
    // True once run() has released the socket and everything else it can.
    bool hasEnded() const { return m_ended.load(std::memory_order_acquire); }

private:
    void serve();
    bool readAvailable();
    bool writePending();
    void deliverAll();
    void reportNotices();
    void finish();

    UniqueFd m_socket;
    const std::string m_peer;
    const Deliver m_deliver;
    const std::size_t m_sendQueueLimit;
    WakeSignal m_wake;
    SendQueue m_queue{m_wake};
    std::atomic<std::size_t> m_queuedBytes{0}; // in m_queue and m_outgoing
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_ended{false};

    // Used by the I/O thread only.
    OutgoingBuffer m_outgoing;
    std::deque<std::string> m_taken;
    wire::XmlDocumentCutter m_cutter;
    std::vector<char> m_readBuffer;
    std::vector<std::string> m_documents;
    std::vector<wire::XmlDocumentCutter::Notice> m_notices;
};

} // namespace qiro
