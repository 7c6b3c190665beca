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

    qint64 totalBytes() const { return totalBytes_; }
    bool atEnd() const { return sentBytes_ == totalBytes_; }

    // The next at most `maxBytes` bytes of the message.
    QByteArray takePiece(qint64 maxBytes);

private:
    struct Segment {
        QByteArray pattern;
        qint64 length;
    };

    std::vector<Segment> segments_;
    std::size_t segment_ = 0;
    qint64 offsetInSegment_ = 0;
    qint64 totalBytes_ = 0;
    qint64 sentBytes_ = 0;
};
