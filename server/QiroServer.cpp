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

QiroServer::QiroServer(const ServerOptions &options, ActivityLog &log, RequestRecorder &recorder,
                       quint32 windowHandle, QObject *parent)
    : QObject(parent), options_(options), log_(log), recorder_(recorder), windowHandle_(windowHandle)
{
    connect(&ipv4_, &QTcpServer::newConnection, this, [this] { acceptFrom(ipv4_); });
    connect(&ipv6_, &QTcpServer::newConnection, this, [this] { acceptFrom(ipv6_); });
}

bool QiroServer::listen(QString &error)
{
    for (int attempt = 0; attempt < kPortChoices; ++attempt) {
        if (!ipv4_.listen(QHostAddress::LocalHost, options_.port)) {
            error = QStringLiteral("cannot listen on 127.0.0.1 port %1: %2")
                        .arg(options_.port)
                        .arg(ipv4_.errorString());
            return false;
        }
        const quint16 chosen = ipv4_.serverPort();
        if (ipv6_.listen(QHostAddress::LocalHostIPv6, chosen))
            return true;
        if (ipv6Missing(ipv6_.serverError())) {
            log_.write(QStringLiteral("no IPv6 loopback here (%1); listening on 127.0.0.1 only")
                           .arg(ipv6_.errorString()));
            return true;
        }
        error = QStringLiteral("cannot listen on ::1 port %1: %2").arg(chosen).arg(ipv6_.errorString());
        ipv4_.close();
        if (options_.port != 0)
            return false;
    }
    return false;
}

void QiroServer::acceptFrom(QTcpServer &listener)
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        const SessionContext context{options_, handler_, log_, recorder_, windowHandle_};
        new ClientSession(socket, nextSessionId_++, context, this);
    }
}
