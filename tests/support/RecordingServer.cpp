/*
 * Accepts loopback connections into a list of heap-held Peer records, each keeping a guarded
 * pointer to its socket, the bytes read so far and a closed flag. Each socket's readyRead appends
 * to its record while reading is on. Its bytesWritten signal drives whichever of the stream and
 * the flood targets that socket, so those writes advance only as the client takes bytes, while
 * piece writes run on a 1 ms timer. Connection numbers index the list in accept order, and kNewest
 * picks the last record.
 */
#include "RecordingServer.h"

#include <QTimer>

#include <sys/socket.h>

namespace {

// Used both as the listening socket's SO_RCVBUF and as each socket's read buffer limit while
// reading is stopped.
constexpr int kSmallReceiveBufferBytes = 64 << 10;
constexpr qint64 kStreamChunk = 1 << 20;
// feedStream adds no chunk while this much is queued, so less than 5 MiB, this limit plus one
// chunk, ever waits in a socket's write buffer.
constexpr qint64 kMaxInFlight = 4 << 20;
constexpr int kFloodBatch = 200;

} // namespace

RecordingServer::RecordingServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingServer::accept);
}

RecordingServer::~RecordingServer()
{
    // The sockets go first: closing them must not reach records already gone.
    for (const auto &peer : m_peers) {
        if (peer->socket) {
            // Dropping the connections to this object before the delete keeps the disconnected and
            // bytesWritten handlers from running while the socket goes away.
            peer->socket->disconnect(this);
            delete peer->socket;
        }
    }
}

void RecordingServer::keepReceiveBuffersSmall()
{
    m_smallReceiveBuffers = true;
}

bool RecordingServer::listen(quint16 port, const QHostAddress &address)
{
    if (!m_server.listen(address, port))
        return false;
    if (m_smallReceiveBuffers) {
        // Accepted sockets take their buffer size from the listening one; a fixed
        // size also stops the system from growing it on its own.
        const int size = kSmallReceiveBufferBytes;
        ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return true;
}

bool RecordingServer::hasClient() const
{
    // Only the newest connection is checked; an older one still open does not count.
    const Peer *newest = peer(kNewest);
    return newest && newest->socket && newest->socket->state() == QAbstractSocket::ConnectedState;
}

QByteArray RecordingServer::received(qsizetype connection) const
{
    const Peer *found = peer(connection);
    return found ? found->received : QByteArray();
}

bool RecordingServer::isClosed(qsizetype connection) const
{
    const Peer *found = peer(connection);
    // A number out of range counts as closed, as does a socket already deleted.
    return !found || found->closed || !found->socket || found->socket->state() == QAbstractSocket::UnconnectedState;
}

qint64 RecordingServer::unreadBytes(qsizetype connection) const
{
    const Peer *found = peer(connection);
    return found && found->socket ? found->socket->bytesAvailable() : 0;
}

QTcpSocket *RecordingServer::socket(qsizetype connection) const
{
    const Peer *found = peer(connection);
    return found ? found->socket.data() : nullptr;
}

void RecordingServer::write(qsizetype connection, const QByteArray &bytes)
{
    if (QTcpSocket *target = socket(connection)) {
        target->write(bytes);
        target->flush();
    }
}

void RecordingServer::writeInPieces(qsizetype connection, const QByteArray &bytes, qsizetype pieceSize)
{
    // The target and queue are shared by every call, and each call starts its own timer that
    // drains the same queue.
    m_pieceSocket = socket(connection);
    // With 10 bytes and pieceSize 4 the queue gets pieces of 4, 4 and 2 bytes.
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        m_pieceQueue.append(bytes.mid(at, pieceSize));
    auto *timer = new QTimer(this);
    timer->setInterval(1);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // The timer removes itself once the queue is empty or the socket is gone, dropping what is
        // left.
        if (m_pieceQueue.isEmpty() || !m_pieceSocket) {
            m_pieceQueue.clear();
            timer->deleteLater();
            return;
        }
        m_pieceSocket->write(m_pieceQueue.takeFirst());
        m_pieceSocket->flush();
    });
    timer->start();
}

void RecordingServer::stream(qsizetype connection, qint64 total,
                             std::function<QByteArray(qint64 offset, qint64 size)> chunkAt)
{
    m_streamSocket = socket(connection);
    m_streamOffset = 0;
    m_streamRemaining = total;
    m_streamChunk = std::move(chunkAt);
    // This first call fills up to the in-flight limit; the bytesWritten handler set in accept
    // keeps calling feedStream as bytes leave.
    feedStream();
}

void RecordingServer::startFlood(qsizetype connection)
{
    m_floodSocket = socket(connection);
    feedFlood();
}

void RecordingServer::stopFlood()
{
    // With no target the next bytesWritten skips feedFlood, so the flood ends after what is
    // already queued.
    m_floodSocket = nullptr;
}

void RecordingServer::setReading(bool reading)
{
    m_reading = reading;
    for (const auto &each : m_peers) {
        if (!each->socket)
            continue;
        // A bounded read buffer makes QTcpSocket stop taking bytes from the
        // system once it is full, so the client's bytes back up.
        each->socket->setReadBufferSize(reading ? 0 : kSmallReceiveBufferBytes);
        // Turning reading back on takes what piled up at once instead of waiting for the next
        // readyRead.
        if (reading)
            read(*each);
    }
}

void RecordingServer::closeConnection(qsizetype connection)
{
    if (QTcpSocket *target = socket(connection))
        target->disconnectFromHost();
}

void RecordingServer::resetConnection(qsizetype connection)
{
    if (QTcpSocket *target = socket(connection)) {
        // SO_LINGER on with a zero time makes the close send RST instead of FIN.
        const linger abortive{1, 0};
        ::setsockopt(int(target->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        target->abort();
    }
}

void RecordingServer::accept()
{
    // Takes every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket *accepted = m_server.nextPendingConnection()) {
        accepted->setParent(this);
        accepted->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        accepted->setReadBufferSize(m_reading ? 0 : kSmallReceiveBufferBytes);
        // The count before adding is the new connection's number, so the first one accepted is 0.
        const qsizetype index = connectionCount();
        // The Peer lives on the heap so the raw pointer the handlers below capture stays valid
        // when the vector grows.
        Peer *added = m_peers.emplace_back(std::make_unique<Peer>(Peer{accepted, {}})).get();
        connect(accepted, &QTcpSocket::readyRead, this, [this, added] { read(*added); });
        connect(accepted, &QTcpSocket::disconnected, this, [added] { added->closed = true; });
        connect(accepted, &QTcpSocket::bytesWritten, this, [this, accepted] {
            if (accepted == m_streamSocket)
                feedStream();
            if (accepted == m_floodSocket)
                feedFlood();
        });
        // The greeting goes out after the handlers are connected, so a stream or flood aimed at
        // this socket sees its bytesWritten.
        if (m_greeting)
            write(index, m_greeting(index));
    }
}

void RecordingServer::read(Peer &from)
{
    // While reading is off the bytes stay in the socket, where unreadBytes sees them.
    if (m_reading && from.socket)
        from.received += from.socket->readAll();
}

void RecordingServer::feedStream()
{
    // Streaming 2.5 MiB writes chunks of 1, 1 and 0.5 MiB at offsets 0, 1 MiB and 2 MiB, all in
    // one call since the queue stays under the limit.
    while (m_streamSocket && m_streamRemaining > 0 && m_streamSocket->bytesToWrite() < kMaxInFlight) {
        const qint64 size = qMin(kStreamChunk, m_streamRemaining);
        m_streamSocket->write(m_streamChunk(m_streamOffset, size));
        m_streamOffset += size;
        m_streamRemaining -= size;
    }
}

void RecordingServer::feedFlood()
{
    // A batch is added only while at most one chunk size is queued, so memory stays bounded while
    // the count grows with what the client takes.
    if (!m_floodSocket || m_floodSocket->state() != QAbstractSocket::ConnectedState ||
        m_floodSocket->bytesToWrite() > kStreamChunk)
        return;
    QByteArray batch;
    for (int i = 0; i < kFloodBatch; ++i)
        batch += "<m n='" + QByteArray::number(m_floodCount++) + "'/>";
    m_floodSocket->write(batch);
}

RecordingServer::Peer *RecordingServer::peer(qsizetype connection) const
{
    if (m_peers.empty())
        return nullptr;
    if (connection == kNewest)
        return m_peers.back().get();
    // A negative number other than kNewest, or one past the end, finds nothing.
    return connection >= 0 && connection < connectionCount() ? m_peers[std::size_t(connection)].get() : nullptr;
}
