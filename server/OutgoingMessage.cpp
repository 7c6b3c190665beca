/*
 * Holds a message as segments of repeated patterns and copies bytes out only when a piece is
 * taken, keeping track of the current segment and the offset within it.
 */
#include "OutgoingMessage.h"

#include <algorithm>
#include <cstring>

OutgoingMessage OutgoingMessage::framed(const QByteArray &document)
{
    OutgoingMessage message;
    message.append(declarationLine() + document + "\r\n");
    return message;
}

const QByteArray &OutgoingMessage::declarationLine()
{
    static const QByteArray line = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    return line;
}

void OutgoingMessage::append(const QByteArray &bytes)
{
    appendRepeated(bytes, bytes.size());
}

void OutgoingMessage::appendRepeated(const QByteArray &pattern, qint64 length)
{
    // Empty patterns and lengths of zero or less add nothing, so every stored segment yields at
    // least one byte and the modulo in takePiece never divides by zero.
    if (length <= 0 || pattern.isEmpty())
        return;
    m_segments.push_back({pattern, length});
    m_totalBytes += length;
}

QByteArray OutgoingMessage::takePiece(qint64 maxBytes)
{
    // Once the whole message is sent, the piece is empty.
    const qint64 size = std::min(maxBytes, m_totalBytes - m_sentBytes);
    QByteArray piece(size, Qt::Uninitialized);
    char *out = piece.data();
    qint64 filled = 0;
    while (filled < size) {
        const Segment &segment = m_segments[m_segment];
        const qint64 period = segment.pattern.size();
        // For pattern "abc" of length 7, a piece of 5 gives "abcab"; the next starts at phase 5 %
        // 3 = 2 and gives "ca".
        const qint64 phase = m_offsetInSegment % period;
        const qint64 count = std::min({period - phase, segment.length - m_offsetInSegment, size - filled});
        std::memcpy(out + filled, segment.pattern.constData() + phase, std::size_t(count));
        filled += count;
        m_offsetInSegment += count;
        if (m_offsetInSegment == segment.length) {
            ++m_segment;
            m_offsetInSegment = 0;
        }
    }
    m_sentBytes += size;
    return piece;
}
