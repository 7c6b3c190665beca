#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;

// A loopback server for the socket tests: it records every byte each client
// sends, and on the test's word sends bytes, stops reading, closes or resets.
//
// Its receive buffers are kept small, so a client writing many megabytes while
// the server does not read really has most of them still to write.
class RecordingServer : public QObject
{
    Q_OBJECT

public:
    RecordingServer();
    ~RecordingServer() override;

    quint16 port() const { return m_server.serverPort(); }

    // Connections accepted so far; the newest is the one the calls below use.
    int connectionCount() const { return int(m_peers.size()); }
    QByteArray received() const;
    // Whether the newest connection has closed, by either side.
    bool isClosed() const;
    // Bytes that have arrived at the newest connection but were not read yet
    // because reading is stopped.
    qint64 unreadBytes() const;

    // Writes the bytes and hands them to the system at once.
    void send(const QByteArray &bytes);
    void setReading(bool reading);
    // Closes the connection normally, after writing whatever is unsent.
    void close();
    // Closes the connection with a reset (RST) instead of a normal close.
    void reset();

private:
    struct Peer
    {
        QTcpSocket *socket; // child of the server
        QByteArray received;
        bool closed = false;
    };

    void accept();
    void read(Peer &peer);
    Peer &newest();
    const Peer &newest() const;

    QTcpServer m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
    bool m_reading = true;
};
