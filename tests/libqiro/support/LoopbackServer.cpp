/*
 * Runs a test TCP server on the loopback address that records what each client sends and answers
 * in several ways. accept numbers connections in arrival order, and that index picks the socket
 * and the receive buffer in every other call; an optional greeting callback writes to each new
 * connection first. Besides plain writes, writeInPieces sends bytes on a 1 ms timer, stream sends
 * a large generated body while keeping the send queue bounded, and startFlood sends numbered
 * elements until stopFlood. Stream and flood are refilled from the socket's bytesWritten signal,
 * each holding a single target socket at a time.
 */
#include "LoopbackServer.h"

#include <QTimer>

namespace {

// stream writes in 1 MiB chunks, and flood stops adding once more than this is queued.
constexpr qint64 kStreamChunk = 1 << 20;
// stream keeps adding chunks only while less than 4 MiB waits to be sent, so a slow reader holds
// the writer back instead of the queue growing without bound.
constexpr qint64 kMaxInFlight = 4 << 20;
constexpr int kFloodBatch = 200;

} // namespace

LoopbackServer::LoopbackServer(QObject *parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackServer::accept);
}

bool LoopbackServer::start(quint16 port)
{
    return server_.listen(QHostAddress::LocalHost, port);
}

void LoopbackServer::accept()
{
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const qsizetype index = connections_.size();
        connections_.append(socket);
        received_.append(QByteArray());
        // The index is fixed when the socket arrives, so received(n) keeps the nth connection's
        // bytes even after it closes.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] { received_[index] += socket->readAll(); });
        // Every socket gets this handler, but only the current stream or flood socket triggers a
        // refill.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (socket == streamSocket_)
                feedStream();
            if (socket == floodSocket_)
                feedFlood();
        });
        if (greeting_)
            write(index, greeting_(index));
    }
}

QByteArray LoopbackServer::received(qsizetype connection) const
{
    return received_.value(connection);
}

bool LoopbackServer::isClosed(qsizetype connection) const
{
    const QTcpSocket *socket = connections_.value(connection);
    return !socket || socket->state() == QAbstractSocket::UnconnectedState;
}

QTcpSocket *LoopbackServer::socket(qsizetype connection) const
{
    return connections_.value(connection);
}

void LoopbackServer::write(qsizetype connection, const QByteArray &bytes)
{
    if (QTcpSocket *socket = connections_.value(connection)) {
        socket->write(bytes);
        socket->flush();
    }
}

void LoopbackServer::writeInPieces(qsizetype connection, const QByteArray &bytes, qsizetype pieceSize)
{
    pieceSocket_ = connections_.value(connection);
    // The bytes are cut into pieceSize slices in order, with a shorter last slice; 10 bytes with
    // pieceSize 4 give 4, 4 and 2.
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        pieceQueue_.append(bytes.mid(at, pieceSize));
    auto *timer = new QTimer(this);
    timer->setInterval(1);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // The timer deletes itself once the queue is empty or no socket was found for the
        // connection.
        if (pieceQueue_.isEmpty() || !pieceSocket_) {
            pieceQueue_.clear();
            timer->deleteLater();
            return;
        }
        pieceSocket_->write(pieceQueue_.takeFirst());
        pieceSocket_->flush();
    });
    timer->start();
}

void LoopbackServer::stream(qsizetype connection, qint64 total,
                            std::function<QByteArray(qint64 offset, qint64 size)> chunkAt)
{
    streamSocket_ = connections_.value(connection);
    streamOffset_ = 0;
    streamRemaining_ = total;
    streamChunk_ = std::move(chunkAt);
    feedStream();
}

void LoopbackServer::feedStream()
{
    // With a 6 MiB total and no bytes yet sent, four 1 MiB chunks at offsets 0, 1, 2 and 3 MiB
    // fill the queue to 4 MiB and the loop stops; the last two wait for bytesWritten.
    while (streamSocket_ && streamRemaining_ > 0 && streamSocket_->bytesToWrite() < kMaxInFlight) {
        const qint64 size = qMin(kStreamChunk, streamRemaining_);
        streamSocket_->write(streamChunk_(streamOffset_, size));
        streamOffset_ += size;
        streamRemaining_ -= size;
    }
}

void LoopbackServer::startFlood(qsizetype connection)
{
    floodSocket_ = connections_.value(connection);
    feedFlood();
}

void LoopbackServer::stopFlood()
{
    floodSocket_ = nullptr;
}

void LoopbackServer::feedFlood()
{
    // Adds a batch only while the socket is connected and at most 1 MiB is queued, so each
    // bytesWritten tops the queue up without letting it grow.
    if (!floodSocket_ || floodSocket_->state() != QAbstractSocket::ConnectedState ||
        floodSocket_->bytesToWrite() > kStreamChunk)
        return;
    QByteArray batch;
    for (int i = 0; i < kFloodBatch; ++i)
        batch += "<m n='" + QByteArray::number(floodCount_++) + "'/>";
    floodSocket_->write(batch);
}

void LoopbackServer::closeConnection(qsizetype connection)
{
    if (QTcpSocket *socket = connections_.value(connection))
        socket->disconnectFromHost();
}
