#include "Client.h"

#include "DebugLog.h"
#include "SendQueueLimit.h"

#include <atomic>
#include <exception>

namespace qiro {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeoutPerAddress = 3s;

// Trivially destructible, so an I/O thread still running while the process
// exits never reads a destroyed object.
constinit std::atomic<Client::Callback> receiveCallback{nullptr};

void deliverToCallback(const char *message)
{
    const Client::Callback callback = receiveCallback.load(std::memory_order_acquire);
    if (!callback) {
        debug::line(debug::kEvents, "no receive callback registered; message dropped");
        return;
    }
    try {
        callback(message);
    } catch (...) {
        debug::line(debug::kEvents, "the receive callback threw; exception ignored");
    }
}

void stopAndJoin(std::vector<std::unique_ptr<Connection>> &connections)
{
    for (auto &connection : connections)
        connection->requestStop();
    for (auto &connection : connections)
        connection->join();
    connections.clear();
}

// Moves the connections whose threads have ended out of `stopped`, for joining
// by whichever thread, as that waits for nobody.
std::vector<std::unique_ptr<Connection>> takeEnded(std::vector<std::unique_ptr<Connection>> &stopped)
{
    std::vector<std::unique_ptr<Connection>> ended;
    for (auto &connection : stopped) {
        if (connection->hasEnded())
            ended.push_back(std::move(connection));
    }
    std::erase(stopped, nullptr);
    return ended;
}

} // namespace

Client &Client::instance()
{
    static Client client;
    return client;
}

Client::~Client()
{
    // At exit: stop the threads before the code they run goes away.
    std::vector<std::unique_ptr<Connection>> all;
    {
        const std::lock_guard lock(m_stateMutex);
        all = std::move(m_stopped);
        if (m_current)
            all.push_back(std::move(m_current));
    }
    stopAndJoin(all);
}

void Client::setCallback(Callback callback)
{
    receiveCallback.store(callback, std::memory_order_release);
}

TcpConnectResult::Failure Client::connect(const std::string &host, int port, const std::function<bool()> &stillWanted)
{
    disconnect();
    const std::string peer = host + ':' + std::to_string(port);
    debug::line(debug::kEvents, "connecting to " + debug::escaped(peer));
    TcpConnectResult tcp = connectTcp(host, port, kConnectTimeoutPerAddress);
    if (tcp.failure != TcpConnectResult::Failure::None) {
        debug::line(debug::kEvents, "connect to " + debug::escaped(peer) + " failed: " + tcp.detail);
        return tcp.failure;
    }
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>(std::move(tcp.socket), debug::escaped(peer), deliverToCallback,
                                                  sendQueueLimitForNewConnection());
        debug::line(debug::kEvents, "connected to " + debug::escaped(peer));
        if (!install(std::move(connection), stillWanted)) {
            debug::line(debug::kEvents,
                        "disconnected from " + debug::escaped(peer) + " at once: disconnected meanwhile");
            return TcpConnectResult::Failure::Other;
        }
    } catch (const std::exception &error) {
        debug::line(debug::kEvents, "connect to " + debug::escaped(peer) + " failed: " + error.what());
        return TcpConnectResult::Failure::Other;
    }
    return TcpConnectResult::Failure::None;
}

bool Client::install(std::unique_ptr<Connection> connection, const std::function<bool()> &stillWanted)
{
    // Another thread may have connected while this one was connecting; the
    // later connect wins and the earlier connection is closed. The new thread
    // starts only once its connection is the current one: a callback that
    // reconnects at once must find it there to close it, or the two connects
    // would race and the older connection could win. Whether it is still wanted
    // is asked under the lock too: a disconnect that withdraws it either comes
    // before (nothing is installed) or finds it installed and closes it.
    if (onIoThread()) {
        std::vector<std::unique_ptr<Connection>> ended;
        {
            const std::lock_guard state(m_stateMutex);
            if (stillWanted && !stillWanted())
                return false;
            connection->start();
            if (m_current) {
                m_current->requestStop();
                m_stopped.push_back(std::move(m_current));
            }
            m_current = std::move(connection);
            ended = takeEnded(m_stopped);
        }
        return true; // `ended` is joined here, outside the lock
    }
    const std::lock_guard lifecycle(m_lifecycleMutex);
    std::vector<std::unique_ptr<Connection>> old;
    {
        const std::lock_guard state(m_stateMutex);
        if (stillWanted && !stillWanted())
            return false;
        connection->start();
        old = std::move(m_stopped);
        m_stopped.clear();
        if (m_current)
            old.push_back(std::move(m_current));
        m_current = std::move(connection);
    }
    stopAndJoin(old);
    return true;
}

void Client::disconnect()
{
    if (onIoThread()) {
        disconnectFromIoThread();
        return;
    }
    const std::lock_guard lifecycle(m_lifecycleMutex);
    std::vector<std::unique_ptr<Connection>> old;
    std::string peer;
    {
        const std::lock_guard state(m_stateMutex);
        old = std::move(m_stopped);
        m_stopped.clear();
        if (m_current) {
            peer = m_current->peer();
            old.push_back(std::move(m_current));
        }
    }
    stopAndJoin(old);
    if (!peer.empty())
        debug::line(debug::kEvents, "disconnected from " + peer);
}

void Client::disconnectFromIoThread()
{
    // The callback runs on an I/O thread, which cannot wait for itself: stop the
    // connection and leave the join to a later connect or disconnect. Threads
    // that have ended already are joined now, so a chain of reconnects from the
    // callback keeps no more than the few still finishing.
    std::string peer;
    std::vector<std::unique_ptr<Connection>> ended;
    {
        const std::lock_guard state(m_stateMutex);
        ended = takeEnded(m_stopped);
        if (!m_current)
            return;
        peer = m_current->peer();
        m_current->requestStop();
        m_stopped.push_back(std::move(m_current));
    }
    debug::line(debug::kEvents, "disconnected from " + peer);
}

bool Client::connected()
{
    const std::lock_guard state(m_stateMutex);
    return m_current && m_current->isOpen();
}

void Client::send(std::string text)
{
    // The line goes out under the lock so it stands before the wire bytes the
    // I/O thread writes for this text at debug level 2.
    const std::lock_guard state(m_stateMutex);
    if (!m_current || !m_current->isOpen()) {
        debug::line(debug::kEvents, "send ignored, not connected: " + debug::byteCount(text.size()));
        return;
    }
    if (!m_current->hasRoomFor(text.size())) {
        // A server that stops reading must not make the caller wait or grow
        // without end, and dropping this one text would leave a gap in the
        // middle of the stream: the connection ends instead, which the caller
        // sees through QIROConnected.
        debug::line(debug::kEvents, "send of " + debug::byteCount(text.size()) +
                                        " refused: " + debug::byteCount(m_current->queuedBytes()) +
                                        " not yet taken by " + m_current->peer() + " already, the limit is " +
                                        debug::byteCount(m_current->sendQueueLimit()) + "; closing the connection");
        m_current->closeForFullQueue();
        return;
    }
    debug::line(debug::kEvents, "send: " + debug::byteCount(text.size()));
    m_current->send(std::move(text));
}

} // namespace qiro
