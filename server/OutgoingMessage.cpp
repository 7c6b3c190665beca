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
    if (length <= 0 || pattern.isEmpty())
        return;
    segments_.push_back({pattern, length});
    totalBytes_ += length;
}

QByteArray OutgoingMessage::takePiece(qint64 maxBytes)
{
    const qint64 size = std::min(maxBytes, totalBytes_ - sentBytes_);
    QByteArray piece(size, Qt::Uninitialized);
    char *out = piece.data();
    qint64 filled = 0;
    while (filled < size) {
        const Segment &segment = segments_[segment_];
        const qint64 period = segment.pattern.size();
        const qint64 phase = offsetInSegment_ % period;
        const qint64 count = std::min({period - phase, segment.length - offsetInSegment_, size - filled});
        std::memcpy(out + filled, segment.pattern.constData() + phase, std::size_t(count));
        filled += count;
        offsetInSegment_ += count;
        if (offsetInSegment_ == segment.length) {
            ++segment_;
            offsetInSegment_ = 0;
        }
    }
    sentBytes_ += size;
    return piece;
}
