#pragma once

#include "HugePageBuffer.h"
#include "ReceivedText.h"
#include "ReceivedTextDecoder.h"

#include <QByteArrayView>

#include <memory>
#include <vector>

// Turns the bytes that arrive on a connection into ReceivedText, in one pass
// over them on the thread that receives them: decoded as ReceivedTextDecoder
// decodes, written straight into the chunks the pane will keep, one byte a
// character while they are Latin-1, their line breaks counted on the way, and
// cut into paragraphs as the pane cuts its own text. Both pages receive through
// it; the window only adopts what take() gives.
//
// One thread at a time uses a stream. The chunks it gives out are never written
// again where they were given out; it goes on filling the rest of a chunk.
class ReceivedTextStream {
public:
    ReceivedTextStream();
    ~ReceivedTextStream();
    ReceivedTextStream(const ReceivedTextStream &) = delete;
    ReceivedTextStream &operator=(const ReceivedTextStream &) = delete;

    // The next bytes of the stream.
    void append(QByteArrayView bytes);
    // The stream ends here, or a message that is a stream of its own: a
    // character it cut off shows as U+FFFD, and what follows starts afresh.
    void finish();
    // The text appended since the last take.
    ReceivedText take();
    // Forgets everything not yet taken, and starts afresh.
    void reset();

    // Bytes that streams have decoded on the calling thread so far: none, on
    // the window's.
    static qint64 bytesDecodedOnThisThread();

    // Characters per chunk: one huge page of Latin-1; of UTF-16, small ones
    // for the first few megabytes, so that a short reply holds little memory,
    // then as many characters as Latin-1's.
    static constexpr qsizetype kChunkCharacters = 32 * 1024;
    static constexpr qsizetype kLargeChunkCharacters = qsizetype(HugePageBuffer::kHugePage);
    static constexpr qsizetype kSmallChunksUpTo = 2 * kLargeChunkCharacters;

private:
    // What the decoder writes through (ReceivedTextDecoding.h).
    struct Writer;
    std::size_t plain(const unsigned char *p, const unsigned char *end);
    void put(char32_t character);
    // Room for `units` more, in a new chunk of `wide` characters when one is needed.
    void makeRoom(qsizetype units, bool wide);
    void startChunk(bool wide);
    void finishChunk();
    void cutParagraph();
    void cutTooLongParagraphs();
    ReceivedText::Piece pieceSinceTaken();
    qsizetype lineBreaksIn(qsizetype from, qsizetype to) const;
    qsizetype lastLineBreakIn(qsizetype from, qsizetype to) const;

    ReceivedTextDecoder m_decoder;
    qsizetype m_produced = 0; // characters in the chunks made so far

    // The chunk being filled.
    std::shared_ptr<HugePageBuffer> m_storage;
    unsigned char *m_narrow = nullptr;
    char16_t *m_wide = nullptr;
    qsizetype m_capacity = 0;
    qsizetype m_written = 0;
    qsizetype m_taken = 0; // what the last take gave out ends here
    qsizetype m_lastLineBreak = -1;

    // Its paragraphs: those cut since the last take, counted from where it
    // began; the one still open starts at m_openStart.
    std::vector<ReceivedParagraph> m_cut;
    qsizetype m_openStart = 0;
    qsizetype m_openLineBreaks = 0; // LFs in the open paragraph since the last take
    qsizetype m_cutAt = 0;          // the open paragraph is cut once the chunk holds this much

    ReceivedText m_finished; // chunks filled since the last take
};
