#include "direct/ClientSocket.h"

ClientSocket::ClientSocket(QObject *parent)
    : QObject(parent)
{
}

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
        m_connection = new ClientConnection(*this);
        m_connection->open(m_host, m_port);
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

void ClientSocket::connectionEstablished(ClientConnection &connection)
{
    if (&connection == m_connection)
        emit connected(&connection);
}

void ClientSocket::connectionHasData(ClientConnection &connection)
{
    if (&connection == m_connection)
        emit dataArrived(&connection);
}

void ClientSocket::connectionEnded(ClientConnection &connection, bool wasConnected, const QString &errorMessage)
{
    if (&connection != m_connection)
        return;
    m_connection = nullptr;
    connection.deleteLater();
    if (wasConnected)
        emit disconnected(&connection);
    if (!errorMessage.isEmpty())
        emit socketError(errorMessage);
}
