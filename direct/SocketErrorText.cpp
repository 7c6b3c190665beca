#include "SocketErrorText.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace SocketErrorText {

SystemError ofErrno(int number)
{
    return {number, QString::fromLocal8Bit(std::strerror(number))};
}

SystemError lookupFailure()
{
    // Every failed lookup is told alike, by the resolver's name for a host
    // that is not known.
    return {EAI_NONAME, QString::fromLocal8Bit(::gai_strerror(EAI_NONAME))};
}

QString asynchronous(int number)
{
    return QStringLiteral("Asynchronous socket error ") + QString::number(number);
}

QString ofCall(const SystemError &error, const QString &call)
{
    return QStringLiteral("Windows socket error: ") + error.text + QStringLiteral(" (") +
           QString::number(error.number) + QStringLiteral("), on API '") + call + QLatin1Char('\'');
}

} // namespace SocketErrorText
