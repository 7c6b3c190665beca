/*
 * Keeps one heap-held Peer per accepted connection and appends its bytes to that Peer as readyRead
 * fires, but only while reading is on. When reading is off, each socket's read buffer is bounded,
 * so unread bytes stay in the system and the client's writes back up. Every query and action after
 * accept works on the newest Peer only.
 */
#include "RecordingServer.h"

#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

namespace {

// Used twice: as the listening socket's SO_RCVBUF, and as each socket's QTcpSocket read-buffer
// bound while reading is stopped.
constexpr int kReceiveBufferBytes = 64 << 10;

} // namespace

RecordingServer::RecordingServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingServer::accept);
    // Any free loopback port is taken; port() reports which. A failure ends the whole test run
    // rather than leaving a server that never accepts.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("the recording server cannot listen: %s", qPrintable(m_server.errorString()));
    // Accepted sockets take their buffer size from the listening one; a fixed
    // size also stops the system from growing it on its own.
    const int size = kReceiveBufferBytes;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

RecordingServer::~RecordingServer()
{
    // The sockets are children of m_server, which is destroyed after m_peers. Cutting their
    // connections here keeps a late disconnected or readyRead from reaching a lambda whose raw
    // Peer pointer is already freed.
    for (const auto &peer : m_peers)
        peer->socket->disconnect(this);
}

QByteArray RecordingServer::received() const
{
    return newest().received;
}

bool RecordingServer::isClosed() const
{
    return newest().closed;
}

qint64 RecordingServer::unreadBytes() const
{
    return newest().socket->bytesAvailable();
}

void RecordingServer::send(const QByteArray &bytes)
{
    QTcpSocket *socket = newest().socket;
    socket->write(bytes);
    socket->flush();
}

void RecordingServer::setReading(bool reading)
{
    m_reading = reading;
    for (const auto &peer : m_peers) {
        // A bounded read buffer makes QTcpSocket stop taking bytes from the
        // system once it is full, so the client's bytes back up.
        peer->socket->setReadBufferSize(reading ? 0 : kReceiveBufferBytes);
        // Bytes buffered while reading was off may bring no new readyRead, so they are drained
        // here when reading resumes.
        if (reading)
            read(*peer);
    }
}

void RecordingServer::close()
{
    newest().socket->disconnectFromHost();
}

void RecordingServer::reset()
{
    QTcpSocket *socket = newest().socket;
    // Linger on with zero timeout makes the close abortive, so the system sends RST instead of
    // FIN.
    const linger abortive{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    socket->abort();
}

void RecordingServer::accept()
{
    // One newConnection signal may stand for several pending connections, so all of them are taken
    // in one pass.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Peers are held by unique_ptr, so the raw pointers captured below stay valid when the
        // vector grows.
        auto &peer = m_peers.emplace_back(std::make_unique<Peer>(Peer{socket, {}}));
        socket->setReadBufferSize(m_reading ? 0 : kReceiveBufferBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, raw = peer.get()] { read(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [raw = peer.get()] { raw->closed = true; });
    }
}

void RecordingServer::read(Peer &peer)
{
    // While reading is off, the bytes stay in the socket's bounded buffer, where unreadBytes sees
    // them.
    if (m_reading)
        peer.received += peer.socket->readAll();
}

RecordingServer::Peer &RecordingServer::newest()
{
    // Calling any newest-connection operation before a client has connected ends the run.
    if (m_peers.empty())
        qFatal("the recording server has no connection yet");
    return *m_peers.back();
}

const RecordingServer::Peer &RecordingServer::newest() const
{
    if (m_peers.empty())
        qFatal("the recording server has no connection yet");
    return *m_peers.back();
}
