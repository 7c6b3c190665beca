#pragma once

#include "HugePageBuffer.h"

#include <QtGlobal>

#include <memory>
#include <vector>

// One paragraph of received text, cut as the pane cuts its text (LineCut).
struct ReceivedParagraph {
    quint32 length = 0;
    quint32 breaks = 0; // line breaks inside, not counting one that ends it
    bool endsWithBreak = false;

    friend bool operator==(const ReceivedParagraph &, const ReceivedParagraph &) = default;
};

// Received text made ready beside the window: decoded, copied into the chunks
// the pane keeps its text in, its line breaks counted and its paragraphs cut,
// so that the pane adopts the chunks as they are and looks at none of it.
//
// The text is a row of pieces, each a stretch of one chunk's storage: one byte
// a character while the chunk's characters are Latin-1, UTF-16 otherwise.
// Line breaks are LF. A piece's storage may still be filled past the piece by
// the thread that made it; the piece itself never changes.
class ReceivedText {
public:
    struct Piece {
        std::shared_ptr<HugePageBuffer> storage;
        qsizetype offset = 0; // characters into the storage
        qsizetype length = 0;
        bool wide = false;
        qsizetype lineBreaks = 0;
        // The piece cut into paragraphs, covering it in order. The first goes on
        // with the paragraph the text before the piece ended in: the reader
        // may cut there or join the two.
        std::vector<ReceivedParagraph> paragraphs;

        const unsigned char *narrowText() const { return storage->as<const unsigned char>() + offset; }
        const char16_t *wideText() const { return storage->as<const char16_t>() + offset; }
        // The line breaks among its first `length` characters.
        qsizetype lineBreaksBefore(qsizetype length) const;
        // Whether this piece starts where `earlier` ends, in the same storage.
        bool continues(const Piece &earlier) const
        {
            return storage == earlier.storage && wide == earlier.wide && offset == earlier.offset + earlier.length;
        }
    };

    const std::vector<Piece> &pieces() const { return m_pieces; }
    // Characters in all.
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // Text that came after this; a piece that goes on where the last one ends
    // becomes part of it, its first paragraph part of the last one's last.
    void append(Piece piece);
    void append(ReceivedText &&later);

private:
    std::vector<Piece> m_pieces;
    qsizetype m_size = 0;
};
