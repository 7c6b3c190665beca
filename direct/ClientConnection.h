#pragma once

#include "direct/PeerResetProbe.h"
#include "direct/SendQueue.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include <optional>

class ClientSocket;
class QTcpSocket;

// One connection of a ClientSocket, which creates it, owns it and reports
// everything that happens to it.
//
// Everything sent goes out in the order it was sent, texts and streams alike,
// each whole and with nothing between them. Sends made while the connection is
// not connected are dropped.
class ClientConnection : public QObject
{
    Q_OBJECT

public:
    ~ClientConnection() override;

    // All bytes that have arrived and not been taken yet.
    QByteArray receiveAll();
    // The same into `bytes`, reusing its storage; the socket's own buffer is
    // then kept for the next read as well.
    void receiveInto(QByteArray &bytes);

    // Queues the bytes of a text for writing.
    void sendText(const QByteArray &text);

    // Queues a whole document; it is written in pieces as the socket accepts
    // them and released once written, after everything sent before it.
    void sendStream(QByteArray document);

    // Bytes sent but not yet handed to the system.
    qint64 bytesToWrite() const;

private:
    friend class ClientSocket;
    enum class Stage { Opening, Connected, Ended };

    explicit ClientConnection(ClientSocket &owner);

    // Begins the lookup and connect from the event loop.
    void open(const QString &host, quint16 port);
    // Ends the connection without any notification; returns whether it had
    // been connected.
    bool close();

    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void scheduleEnd();
    void end();
    QString errorMessage() const;
    void writeQueued();
    void stopSocket();

    ClientSocket &m_owner;
    QTcpSocket *m_socket; // child of this
    Stage m_stage = Stage::Opening;
    SendQueue m_queue;
    PeerResetProbe m_resetProbe;
    bool m_endScheduled = false;

    // The first error reported, with what was known when it came.
    struct Failure
    {
        QAbstractSocket::SocketError error;
        bool whileConnected;
        bool whileSending;
        bool peerReset;
    };
    std::optional<Failure> m_failure;
};
