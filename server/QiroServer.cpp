#include "QiroServer.h"

#include "ClientSession.h"

#include <QTcpSocket>

namespace {

// With port 0 the IPv4 port is chosen first; another program may hold the same
// number on ::1, so a few choices are tried.
constexpr int kPortChoices = 20;

bool ipv6Missing(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::UnsupportedSocketOperationError ||
           error == QAbstractSocket::SocketAddressNotAvailableError;
}

} // namespace

QiroServer::QiroServer(const ServerOptions &options, ActivityLog &log, RequestRecorder &recorder, quint32 windowHandle,
                       QObject *parent)
    : QObject(parent), m_options(options), m_log(log), m_recorder(recorder), m_windowHandle(windowHandle)
{
    connect(&m_ipv4, &QTcpServer::newConnection, this, [this] { acceptFrom(m_ipv4); });
    connect(&m_ipv6, &QTcpServer::newConnection, this, [this] { acceptFrom(m_ipv6); });
}

bool QiroServer::listen(QString &error)
{
    for (int attempt = 0; attempt < kPortChoices; ++attempt) {
        // Any IPv4 failure ends the call at once, with no further attempt.
        if (!m_ipv4.listen(QHostAddress::LocalHost, m_options.port)) {
            error =
                QStringLiteral("cannot listen on 127.0.0.1 port %1: %2").arg(m_options.port).arg(m_ipv4.errorString());
            return false;
        }
        const quint16 chosen = m_ipv4.serverPort();
        // The IPv6 listener must take exactly the port IPv4 got, which is why port() can read it
        // from m_ipv4 alone.
        if (m_ipv6.listen(QHostAddress::LocalHostIPv6, chosen))
            return true;
        // A host without an IPv6 loopback is no failure: the server keeps IPv4 alone and logs why.
        if (ipv6Missing(m_ipv6.serverError())) {
            m_log.write(
                QStringLiteral("no IPv6 loopback here (%1); listening on 127.0.0.1 only").arg(m_ipv6.errorString()));
            return true;
        }
        error = QStringLiteral("cannot listen on ::1 port %1: %2").arg(chosen).arg(m_ipv6.errorString());
        // Freed so the next round, with port 0, gets a fresh system choice; a fixed port could
        // only collide again, so it fails at once.
        m_ipv4.close();
        if (m_options.port != 0)
            return false;
    }
    // Reached only after all 20 chosen ports were taken on ::1; error holds the last reason.
    return false;
}

void QiroServer::acceptFrom(QTcpServer &listener)
{
    // Loops because one newConnection signal may stand for several waiting clients.
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        const SessionContext context{m_options, m_handler, m_log, m_recorder, m_windowHandle};
        // The server is the session's QObject parent; ids rise across both listeners, starting at
        // 1.
        new ClientSession(socket, m_nextSessionId++, context, this);
    }
}
