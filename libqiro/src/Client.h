// The library's one connection and receive callback, and the rules that keep them
// safe from any thread: connects and disconnects made outside the callback wait
// only for I/O threads, and an I/O thread never waits for anyone.
#pragma once

#include "Connection.h"
#include "TcpConnector.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qiro {

class Client {
public:
    using Callback = void (*)(const char *message);

    static Client &instance();
    ~Client();

    void setCallback(Callback callback);

    // Closes any connection first. Returns why the new one failed, or None. A
    // connection made once `stillWanted` (when given) says false is closed
    // again, not installed: Other.
    TcpConnectResult::Failure connect(const std::string &host, int port, const std::function<bool()> &stillWanted = {});
    void disconnect();
    bool connected();
    void send(std::string text);

private:
    Client() = default;
    bool install(std::unique_ptr<Connection> connection, const std::function<bool()> &stillWanted);
    void disconnectFromIoThread();

    // Held while a thread outside the callback stops and joins I/O threads, so
    // that a second QIRODisconnect returns only when the first one's thread is
    // gone too. I/O threads never take it.
    std::mutex m_lifecycleMutex;
    // Guards the two members below; held only for moments, never while joining.
    std::mutex m_stateMutex;
    std::unique_ptr<Connection> m_current;
    // Connections stopped from inside the callback: joined by the next connect
    // or disconnect outside it, or, once their threads have ended, by the next
    // one inside it. Their threads close their descriptors as they end.
    std::vector<std::unique_ptr<Connection>> m_stopped;
};

} // namespace qiro
