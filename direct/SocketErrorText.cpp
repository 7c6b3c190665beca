#include "SocketErrorText.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace SocketErrorText {

namespace {

int errnoFor(QAbstractSocket::SocketError error)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return ECONNREFUSED;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
        return ECONNRESET;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return EHOSTUNREACH;
    case E::SocketAccessError:
    case E::ProxyAuthenticationRequiredError:
        return EACCES;
    case E::SocketResourceError:
        return ENOBUFS;
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError:
        return ETIMEDOUT;
    case E::DatagramTooLargeError:
        return EMSGSIZE;
    case E::NetworkError:
        return ENETUNREACH;
    case E::AddressInUseError:
        return EADDRINUSE;
    case E::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case E::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    case E::UnfinishedSocketOperationError:
        return EINPROGRESS;
    case E::TemporaryError:
        return EAGAIN;
    case E::OperationError:
        return EINVAL;
    case E::ProxyProtocolError:
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return EPROTO;
    case E::UnknownSocketError:
        break;
    }
    return EIO;
}

} // namespace

SystemError systemErrorFor(QAbstractSocket::SocketError error)
{
    const int number = errnoFor(error);
    return {number, QString::fromLocal8Bit(std::strerror(number))};
}

SystemError lookupFailure()
{
    // QTcpSocket folds every failed lookup into HostNotFoundError; the
    // resolver's name for that is EAI_NONAME.
    return {EAI_NONAME, QString::fromLocal8Bit(::gai_strerror(EAI_NONAME))};
}

QString asynchronous(int number)
{
    return QStringLiteral("Asynchronous socket error ") + QString::number(number);
}

QString ofCall(const SystemError &error, const QString &call)
{
    return QStringLiteral("Windows socket error: ") + error.text + QStringLiteral(" (")
        + QString::number(error.number) + QStringLiteral("), on API '") + call + QLatin1Char('\'');
}

} // namespace SocketErrorText
