// One connection to a server and the I/O thread ("qiro-io") that serves it. The
// thread starts with the object and is the only caller of the receive callback.
#pragma once

#include "IoLoop.h"

#include <memory>
#include <string>
#include <thread>

namespace qiro {

class Connection {
public:
    // Takes a connected socket; throws std::system_error if no thread can start.
    Connection(UniqueFd socket, std::string peer, IoLoop::Deliver deliver);
    ~Connection(); // stops and joins (see join)
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const std::string &peer() const { return peer_; }
    bool isOpen() const { return loop_->isOpen(); }
    void send(std::string text) { loop_->send(std::move(text)); }

    // Returns at once; the thread stops before it delivers another message.
    void requestStop() { loop_->requestStop(); }

    // Waits until the thread has ended. Called on the thread itself (from inside
    // the callback) it cannot wait for itself, so it lets the thread finish alone.
    void join();

private:
    std::string peer_;
    std::shared_ptr<IoLoop> loop_; // shared with the thread, which may outlive a detach
    std::thread thread_;
};

// True on any connection's I/O thread, that is inside the receive callback.
bool onIoThread();

} // namespace qiro
