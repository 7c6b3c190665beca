#pragma once

#include "PeerResetProbe.h"
#include "UnsentBlocks.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include <optional>

class QTcpSocket;

// One connection of a ClientSocket, which creates it, owns it and passes on
// what its signals report.
//
// Everything sent goes out in the order it was sent, texts and streams alike,
// each whole and with nothing between them. Sends made while the connection is
// not connected are dropped.
class ClientConnection : public QObject
{
    Q_OBJECT

public:
    // Looks `host` up and connects to `port`, starting from the event loop, so
    // that nothing is reported from inside the caller.
    ClientConnection(const QString &host, quint16 port, QObject *parent);
    ~ClientConnection() override;

    // All bytes that have arrived and not been taken yet, into `bytes`,
    // reusing its storage; the socket's own buffer is then kept for the next
    // read as well.
    void receiveInto(QByteArray &bytes);

    // Queues the bytes of a text for writing.
    void sendText(const QByteArray &text);

    // Queues a whole document; it is written in pieces as the socket accepts
    // them and released once written, after everything sent before it.
    void sendStream(QByteArray document);

    // Bytes sent but not yet handed to the system.
    qint64 bytesToWrite() const;

    // Ends the connection at once, dropping what was not yet written, with no
    // signal; returns whether it had been connected.
    bool close();

signals:
    void established();
    void dataArrived();
    // The connection has ended by itself: closed by the server or by an error,
    // whose text for the tester `errorMessage` holds (empty for a normal end).
    void ended(bool wasConnected, const QString &errorMessage);

private:
    enum class Stage { Opening, Connected, Ended };

    void onConnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void scheduleEnd();
    void end();
    QString errorMessage() const;
    void writeQueued();
    void stopSocket();

    QTcpSocket *m_socket; // child of this
    Stage m_stage = Stage::Opening;
    UnsentBlocks m_unsent;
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
