// A small TCP server on 127.0.0.1 for the library tests: it records every byte
// each client sends, may greet each connection, and writes whatever a test tells
// it to, whole, in timed pieces, or as an endless flood of numbered messages.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

class LoopbackServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackServer(QObject *parent = nullptr);

    // Writes greeting(N) to the Nth connection (counting from 0) once it is
    // accepted, before anything else, as the QIRO server greets its clients.
    void setGreeting(std::function<QByteArray(qsizetype connection)> greeting) { greeting_ = std::move(greeting); }
    bool start(quint16 port = 0);
    quint16 port() const { return server_.serverPort(); }

    qsizetype connectionCount() const { return connections_.size(); }
    QByteArray received(qsizetype connection) const;
    bool isClosed(qsizetype connection) const;
    QTcpSocket *socket(qsizetype connection) const;

    void write(qsizetype connection, const QByteArray &bytes);
    // Writes `bytes` in pieces of `pieceSize`, one piece per event-loop turn of a
    // 1 ms timer, so the client sees them arrive apart.
    void writeInPieces(qsizetype connection, const QByteArray &bytes, qsizetype pieceSize);
    bool piecesPending() const { return !pieceQueue_.isEmpty(); }
    // Writes `total` bytes produced by `chunkAt(offset, size)`, keeping at most a
    // few MiB in flight, so a test can stream far more than it holds in memory.
    void stream(qsizetype connection, qint64 total, std::function<QByteArray(qint64 offset, qint64 size)> chunkAt);
    bool streamFinished() const { return streamRemaining_ == 0; }
    // Writes "<m n='N'/>" messages, N counting from 0, as fast as the client reads.
    void startFlood(qsizetype connection);
    void stopFlood();
    qint64 floodedMessages() const { return floodCount_; }

    void closeConnection(qsizetype connection);

private:
    void accept();
    void feedStream();
    void feedFlood();

    QTcpServer server_;
    std::function<QByteArray(qsizetype)> greeting_;
    QList<QPointer<QTcpSocket>> connections_;
    QList<QByteArray> received_;

    QPointer<QTcpSocket> pieceSocket_;
    QList<QByteArray> pieceQueue_;

    QPointer<QTcpSocket> streamSocket_;
    qint64 streamOffset_ = 0;
    qint64 streamRemaining_ = 0;
    std::function<QByteArray(qint64, qint64)> streamChunk_;

    QPointer<QTcpSocket> floodSocket_;
    qint64 floodCount_ = 0;
};
