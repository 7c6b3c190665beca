// One message on its way to a client, handed out piece by piece, so that a reply
// of many megabytes never has to be held in memory at once.
#pragma once

#include <QByteArray>

#include <vector>

class OutgoingMessage {
public:
    // The server's message form: XML declaration, CR LF, the document, CR LF.
    static OutgoingMessage framed(const QByteArray &document);

    static const QByteArray &declarationLine();

    // Appends `bytes` once.
    void append(const QByteArray &bytes);
    // Appends `length` bytes made of `pattern` repeated (the last repetition cut short).
    void appendRepeated(const QByteArray &pattern, qint64 length);

    qint64 totalBytes() const { return m_totalBytes; }
    bool atEnd() const { return m_sentBytes == m_totalBytes; }

    // The next at most `maxBytes` bytes of the message.
    QByteArray takePiece(qint64 maxBytes);

private:
    struct Segment {
        QByteArray pattern;
        qint64 length;
    };

    std::vector<Segment> m_segments;
    std::size_t m_segment = 0;
    qint64 m_offsetInSegment = 0;
    qint64 m_totalBytes = 0;
    qint64 m_sentBytes = 0;
};
