#pragma once

#include <QByteArrayView>
#include <QString>

// Turns the bytes that arrive on a connection, piece by piece, into pane text.
//
// The bytes are read as UTF-8. Invalid input never stops the decoding: each
// maximal invalid subpart (as WHATWG and Unicode recommend) becomes one U+FFFD
// and the bytes after it are decoded normally; a NUL stays U+0000. Line breaks
// become LF: CR LF and a lone CR alike.
//
// The result never depends on how the stream was cut into pieces: a character
// or a CR LF split between two pieces comes out as if it had arrived whole. A
// lone CR is turned into LF at once, so no text waits for the next piece; only
// the bytes of an unfinished character are held back.
class ReceivedTextDecoder {
public:
    // The text of the next piece of the stream.
    QString decode(QByteArrayView piece);
    // The same, appended to `text`, whose storage a caller may keep from one
    // piece to the next so that a flood does not touch fresh memory every read.
    void decodeAppend(QByteArrayView piece, QString &text);

    // Whether `bytes` are ASCII without CR: text that decodes to itself, byte by
    // byte, however it is cut, so many such streams may be decoded as one.
    static bool isPlainText(QByteArrayView bytes);
    // Whether the next piece decodes to itself: plain text, and nothing held
    // from the piece before. The caller may then take it as Latin-1 text as it
    // is, without decode(); the decoder stays as it was.
    bool passesThrough(QByteArrayView piece) const { return m_bytesNeeded == 0 && !m_afterCR && isPlainText(piece); }

    // The next piece as Latin-1 text appended to `text`, when it is ASCII apart
    // from its line breaks (the CR LF lines most replies come in): CRs become
    // LF as decode() has them, without a detour through UTF-16. False, with
    // nothing done, when the piece holds anything else or a character from the
    // piece before is unfinished.
    bool decodeAsciiLines(QByteArrayView piece, QByteArray &text);

    // Ends the stream: an unfinished character becomes U+FFFD. The decoder is
    // ready for a new stream afterwards.
    QString finish();
    // The same, saying only whether a character was unfinished.
    bool finishCharacter();

    // The next piece into `sink`, which writes the text where its caller
    // wants it (ReceivedTextDecoding.h, private to received/, defines it).
    template <typename Sink> void decodeWith(QByteArrayView piece, Sink &sink);

    // Forgets everything held from earlier pieces, without output.
    void reset();

private:
    // WHATWG decoder state for a character whose first bytes came in an
    // earlier piece.
    char32_t m_codePoint = 0;
    int m_bytesNeeded = 0;
    unsigned char m_lowerBoundary = 0x80;
    unsigned char m_upperBoundary = 0xBF;

    // The previous piece ended in CR, already given out as LF; an LF starting
    // this piece belongs to it.
    bool m_afterCR = false;
};
