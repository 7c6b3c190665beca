#pragma once

#include "ConnectionWatch.h"
#include "ReceivedText.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ConnectionIo;
class PacedAction;
class ThreadWakeUp;

// One connection of a ClientSocket, which creates it, owns it and passes on
// what its signals report.
//
// A thread of the connection's own looks the host up, connects, writes what is
// sent and reads what arrives; no byte of either passes through the thread the
// connection lives in. What the thread has to tell reaches the signals on that
// thread, from its event loop, in the order it happened: connected, what
// arrived, and the end after the last of it.
//
// Everything sent goes out in the order it was sent, texts and streams alike,
// each whole and with nothing between them. Sends made while the connection is
// not connected are dropped.
class ClientConnection : public QObject {
    Q_OBJECT

public:
    // What arrives is kept as it came (receiveInto), or decoded into pane text
    // as it is read (takeText).
    enum class Arrival { Bytes, Text };

    // Looks `host` up and connects to `port`, in the background, so that
    // nothing is reported from inside the caller.
    ClientConnection(const QString &host, quint16 port, Arrival arrival, QObject *parent,
                     const ConnectionWatch &watch = {});
    ~ClientConnection() override;

    // All bytes that have arrived and not been taken yet, into `bytes`,
    // reusing its storage.
    void receiveInto(QByteArray &bytes);
    // All text that has arrived and not been taken yet, made ready for a pane.
    ReceivedText takeText();

    // Queues the bytes of a text for writing.
    void sendText(const QByteArray &text);

    // Queues a whole document; it is written in pieces as the socket accepts
    // them and released once written, after everything sent before it.
    void sendStream(QByteArray document);

    // Bytes sent but not yet handed to the system.
    qint64 bytesToWrite() const;

    // Ends the connection at once, dropping what was not yet written or taken,
    // with no signal; returns whether it had been connected.
    bool close();

    // Whether the connection ended because nothing listened where it connected.
    bool wasRefused() const;

signals:
    void established();
    void dataArrived();
    // The connection has ended by itself: closed by the server or by an error,
    // whose text for the tester `errorMessage` holds (empty for a normal end).
    void ended(bool wasConnected, const QString &errorMessage);

private:
    enum class Stage { Opening, Connected, Ended };

    void deliver();

    Stage m_stage = Stage::Opening;
    bool m_refused = false;
    ThreadWakeUp *m_woken;              // child of this
    PacedAction *m_delivery;            // child of this
    std::unique_ptr<ConnectionIo> m_io; // goes first, with its thread, which wakes m_woken
};
