#include "ClientSocket.h"

ClientSocket::ClientSocket(QObject *parent) : QObject(parent) {}

ClientSocket::~ClientSocket()
{
    // Nobody is left to notify; the connection goes with this object's children.
    if (m_connection)
        m_connection->close();
}

void ClientSocket::setHost(const QString &host)
{
    if (!isActive())
        m_host = host;
}

void ClientSocket::setPort(quint16 port)
{
    if (!isActive())
        m_port = port;
}

void ClientSocket::setActive(bool active)
{
    if (active == isActive())
        return;
    if (active) {
        auto *connection = new ClientConnection(m_host, m_port, m_arrival, this, m_watch);
        m_connection = connection;
        // A connection that is no longer this socket's says nothing any more:
        // close() silences it, and only the current one is passed on.
        connect(connection, &ClientConnection::established, this, [this, connection] {
            if (connection == m_connection)
                emit connected(connection);
        });
        connect(connection, &ClientConnection::dataArrived, this, [this, connection] {
            if (connection == m_connection)
                emit dataArrived(connection);
        });
        connect(connection, &ClientConnection::ended, this,
                [this, connection](bool wasConnected, const QString &message) {
                    connectionEnded(connection, wasConnected, message);
                });
        return;
    }
    ClientConnection *const closing = m_connection;
    m_connection = nullptr;
    const bool wasConnected = closing->close();
    // Deleted later: the caller may be inside a notification about it.
    closing->deleteLater();
    if (wasConnected)
        emit disconnected(closing);
}

void ClientSocket::connectionEnded(ClientConnection *connection, bool wasConnected, const QString &errorMessage)
{
    if (connection != m_connection)
        return;
    m_connection = nullptr;
    connection->deleteLater();
    if (wasConnected)
        emit disconnected(connection);
    emit ended(wasConnected, errorMessage, connection->wasRefused());
    if (!errorMessage.isEmpty())
        emit socketError(errorMessage);
}
