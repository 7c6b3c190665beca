// The greeting, the client-properties acknowledgement and error replies.
#include "Replies.h"

#include "ReplyWriter.h"

namespace Replies {

// The handle is written in decimal; main passes 0 when there is no window.
QByteArray greeting(quint32 windowHandle)
{
    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kGreeting));
    out.textElement(QStringLiteral("Win32WindowHandle"), QString::number(windowHandle));
    out.textElement(QStringLiteral("Server"), QStringLiteral("QIRO sample server"));
    out.xml().writeEndElement();
    return out.finish();
}

// The request's Win32WindowHandle text is echoed back. It is empty when the request has no such
// child, because childText then returns an empty string.
QByteArray clientPropsAck(const RequestElement &request)
{
    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kClientPropsAck));
    out.textElement(QStringLiteral("Win32WindowHandle"), request.childText(u"Win32WindowHandle"));
    const QString clientName = request.childText(u"ClientName");
    if (!clientName.isEmpty())
        out.textElement(QStringLiteral("ClientName"), clientName);
    out.textElement(QStringLiteral("Status"), QStringLiteral("Accepted"));
    out.xml().writeEndElement();
    return out.finish();
}

// The Request child is left out when the request name is empty, as it is for a request that could
// not be read. Code always comes first and Message always comes last.
QByteArray error(const QString &code, const QString &message, const QString &request)
{
    ReplyWriter out;
    out.xml().writeStartElement(QLatin1String(kError));
    out.textElement(QStringLiteral("Code"), code);
    if (!request.isEmpty())
        out.textElement(QStringLiteral("Request"), request);
    out.textElement(QStringLiteral("Message"), message);
    out.xml().writeEndElement();
    return out.finish();
}

} // namespace Replies
