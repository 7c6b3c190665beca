// A loopback server for the tests and benchmarks that drive a client on the GUI
// thread: it records every byte each client sends, may greet each connection,
// and on the test's word writes (whole, in timed pieces, streamed or as an
// endless flood), stops reading, closes or resets.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

class RecordingServer : public QObject {
    Q_OBJECT
public:
    // The connection the calls below use unless told another: the newest.
    static constexpr qsizetype kNewest = -1;

    explicit RecordingServer(QObject *parent = nullptr);
    ~RecordingServer() override;

    // Keeps the receive buffers of accepted connections small, so a client that
    // writes many megabytes while the server does not read really has most of
    // them still to write. Call before listen().
    void keepReceiveBuffersSmall();
    // Writes greeting(N) to the Nth connection (counting from 0) once it is
    // accepted, before anything else, as the QIRO server greets its clients.
    void setGreeting(std::function<QByteArray(qsizetype connection)> greeting) { m_greeting = std::move(greeting); }
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return m_server.serverPort(); }

    // Connections accepted so far, counting from 0 in the order they came.
    qsizetype connectionCount() const { return qsizetype(m_peers.size()); }
    // Whether the newest connection is still open.
    bool hasClient() const;
    QByteArray received(qsizetype connection = kNewest) const;
    // Whether the connection has closed, by either side.
    bool isClosed(qsizetype connection = kNewest) const;
    // Bytes that have arrived but were not read yet because reading is stopped.
    qint64 unreadBytes(qsizetype connection = kNewest) const;
    QTcpSocket *socket(qsizetype connection = kNewest) const;

    // Writes the bytes and hands them to the system at once.
    void write(qsizetype connection, const QByteArray &bytes);
    void send(const QByteArray &bytes) { write(kNewest, bytes); }
    // Writes `bytes` in pieces of `pieceSize`, one piece per event-loop turn of a
    // 1 ms timer, so the client sees them arrive apart.
    void writeInPieces(qsizetype connection, const QByteArray &bytes, qsizetype pieceSize);
    bool piecesPending() const { return !m_pieceQueue.isEmpty(); }
    // Writes `total` bytes produced by `chunkAt(offset, size)`, keeping at most a
    // few MiB in flight, so a test can stream far more than it holds in memory.
    void stream(qsizetype connection, qint64 total, std::function<QByteArray(qint64 offset, qint64 size)> chunkAt);
    bool streamFinished() const { return m_streamRemaining == 0; }
    // Writes "<m n='N'/>" messages, N counting from 0, as fast as the client reads.
    void startFlood(qsizetype connection);
    void stopFlood();
    qint64 floodedMessages() const { return m_floodCount; }

    // Stops taking bytes from every connection (they back up at the client), or
    // takes again, and records, what piled up.
    void setReading(bool reading);
    // Closes the connection normally, after writing whatever is unsent.
    void closeConnection(qsizetype connection = kNewest);
    // Closes the connection with a reset (RST) instead of a normal close.
    void resetConnection(qsizetype connection = kNewest);

private:
    struct Peer {
        QPointer<QTcpSocket> socket; // child of this server
        QByteArray received;
        bool closed = false;
    };

    void accept();
    void read(Peer &peer);
    void feedStream();
    void feedFlood();
    Peer *peer(qsizetype connection) const;

    QTcpServer m_server;
    bool m_smallReceiveBuffers = false;
    bool m_reading = true;
    std::function<QByteArray(qsizetype)> m_greeting;
    std::vector<std::unique_ptr<Peer>> m_peers;

    QPointer<QTcpSocket> m_pieceSocket;
    QList<QByteArray> m_pieceQueue;

    QPointer<QTcpSocket> m_streamSocket;
    qint64 m_streamOffset = 0;
    qint64 m_streamRemaining = 0;
    std::function<QByteArray(qint64, qint64)> m_streamChunk;

    QPointer<QTcpSocket> m_floodSocket;
    qint64 m_floodCount = 0;
};
