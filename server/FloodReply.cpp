#include "FloodReply.h"

namespace FloodReply {

namespace {

constexpr qint64 kLineBytes = 100; // a text line of the Lines shape, CR LF included

QByteArray openingTag(FloodShape shape)
{
    // With lines, the first text line starts on a line of its own.
    return shape == FloodShape::Line ? QByteArrayLiteral("<Flood shape=\"line\">")
                                     : QByteArrayLiteral("<Flood shape=\"lines\">\r\n");
}

QByteArray closingTag()
{
    return QByteArrayLiteral("</Flood>\r\n");
}

// Text without markup characters, so the flood stays one well-formed document.
QByteArray filler(qint64 length)
{
    static const QByteArray alphabet =
        QByteArrayLiteral("QIRO sample flood 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ. ");
    QByteArray text;
    text.reserve(length);
    while (text.size() < length)
        text.append(alphabet.left(length - text.size()));
    return text;
}

} // namespace

qint64 smallestTotal(FloodShape shape)
{
    return OutgoingMessage::declarationLine().size() + openingTag(shape).size() + closingTag().size();
}

OutgoingMessage message(qint64 totalBytes, FloodShape shape)
{
    OutgoingMessage message;
    message.append(OutgoingMessage::declarationLine());
    message.append(openingTag(shape));
    const qint64 textBytes = totalBytes - smallestTotal(shape);
    if (shape == FloodShape::Line) {
        message.appendRepeated(filler(4096), textBytes);
    } else {
        message.appendRepeated(filler(kLineBytes - 2) + "\r\n", textBytes / kLineBytes * kLineBytes);
        const qint64 lastLine = textBytes % kLineBytes;
        if (lastLine >= 2)
            message.append(filler(lastLine - 2) + "\r\n");
        else
            message.append(filler(lastLine));
    }
    message.append(closingTag());
    return message;
}

} // namespace FloodReply
