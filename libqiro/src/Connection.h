// One connection to a server and the I/O thread ("qiro-io") that serves it. The
// thread, started by start(), is the only caller of the receive callback.
#pragma once

#include "IoLoop.h"

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace qiro {

class Connection {
public:
    // Takes a connected socket; no message is delivered before start().
    Connection(UniqueFd socket, std::string peer, IoLoop::Deliver deliver, std::size_t sendQueueLimit);
    ~Connection(); // stops and joins (see join)
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Starts the I/O thread; throws std::system_error if none can start. Called
    // once the connection is the current one, so that a callback the thread
    // runs finds it there.
    void start();

    const std::string &peer() const { return m_peer; }
    bool isOpen() const { return m_loop->isOpen(); }
    // See IoLoop: send only what hasRoomFor let in.
    bool hasRoomFor(std::size_t bytes) const { return m_loop->hasRoomFor(bytes); }
    void send(std::string text) { m_loop->send(std::move(text)); }
    std::size_t queuedBytes() const { return m_loop->queuedBytes(); }
    std::size_t sendQueueLimit() const { return m_loop->sendQueueLimit(); }
    void closeForFullQueue() { m_loop->closeForFullQueue(); }

    // Returns at once; the thread stops before it delivers another message.
    void requestStop() { m_loop->requestStop(); }

    // Waits until the thread has ended. Called on the thread itself (from inside
    // the callback) it cannot wait for itself, so it lets the thread finish alone.
    void join();

    // True once the thread has closed everything and only returns: joining it
    // then waits for nobody, so any thread may, the I/O threads included.
    bool hasEnded() const { return m_loop->hasEnded(); }

private:
    std::string m_peer;
    std::shared_ptr<IoLoop> m_loop; // shared with the thread, which may outlive a detach
    std::thread m_thread;
};

// True on any connection's I/O thread, that is inside the receive callback.
bool onIoThread();

} // namespace qiro
