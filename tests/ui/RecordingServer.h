#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback server for the window's tests: records every byte a client sends and
// lets the test write to and close the current client.
class RecordingServer : public QObject {
    Q_OBJECT

public:
    bool listen(quint16 port)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                m_client = client;
                ++m_connections;
                connect(client, &QTcpSocket::readyRead, this,
                        [this, client] { m_received += client->readAll(); });
            }
        });
        return m_server.listen(QHostAddress::Any, port);
    }

    QByteArray received() const { return m_received; }
    int connections() const { return m_connections; }
    bool hasClient() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &bytes)
    {
        m_client->write(bytes);
        m_client->flush();
    }

    void closeClient() { m_client->disconnectFromHost(); }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    int m_connections = 0;
};
