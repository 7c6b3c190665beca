#pragma once

#include "ClientConnection.h"

#include <QObject>
#include <QString>

// The direct page's client socket: one TCP connection at a time to Host:Port,
// made, written and read in the background, never blocking the caller.
//
// Every notification arrives on the thread the socket lives in, from its event
// loop, never from inside setActive(true). A connection object is handed out
// by connected() and stays valid until the event loop runs after its
// disconnected(); no notification about it comes after that.
class ClientSocket : public QObject {
    Q_OBJECT

public:
    explicit ClientSocket(QObject *parent = nullptr);
    ~ClientSocket() override;

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool isActive() const { return m_connection != nullptr; }

    // Connections made from now on decode what arrives into pane text as they
    // read it (ClientConnection::takeText), or keep the bytes as they came.
    void setArrival(ClientConnection::Arrival arrival) { m_arrival = arrival; }
    // What each connection made from now on tells from its own thread.
    void setWatch(ConnectionWatch watch) { m_watch = std::move(watch); }

    // Host and port can change only while the socket is inactive; while it is
    // active a new value is ignored.
    void setHost(const QString &host);
    void setPort(quint16 port);

    // true: looks Host up and connects, in the background; nothing happens if
    // the socket is already active. false: closes the connection at once,
    // dropping whatever was not yet written; disconnected() follows, before
    // this returns, when the connection had been announced by connected().
    void setActive(bool active);

signals:
    void connected(ClientConnection *connection);
    // The connection has ended, closed by either side or by an error.
    void disconnected(ClientConnection *connection);
    void dataArrived(ClientConnection *connection);
    // An error the tester should see; it comes after the disconnected() of
    // the connection it ended, if that connection was ever connected.
    void socketError(const QString &message);
    // A connection ended by itself, after its disconnected() and before its
    // socketError(): `refused` when nothing listened on Host:Port.
    void ended(bool wasConnected, const QString &errorMessage, bool refused);

private:
    void connectionEnded(ClientConnection *connection, bool wasConnected, const QString &errorMessage);

    QString m_host;
    quint16 m_port = 0;
    ClientConnection::Arrival m_arrival = ClientConnection::Arrival::Bytes;
    ConnectionWatch m_watch;
    ClientConnection *m_connection = nullptr; // a child of this while active
};
