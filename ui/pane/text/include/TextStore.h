#pragma once

#include "ReceivedText.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <vector>

class HugePageBuffer;

// The pane's text, exactly as it arrived and was typed: every character kept,
// nothing added. Positions count UTF-16 code units, as QString does.
//
// The text lives in chunks of bounded size, so appending costs the piece, not
// the text, and an edit moves at most one chunk's characters. A chunk holds one
// byte per character while all of its characters are Latin-1 and two bytes once
// one is not: a reply that is mostly ASCII costs about its own size. Each chunk
// counts its line breaks (LF), which makes the line index.
class TextStore {
public:
    TextStore();
    ~TextStore();
    TextStore(TextStore &&) noexcept;
    TextStore &operator=(TextStore &&) noexcept;

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QChar at(qsizetype position) const;

    // The characters of [position, position + length).
    QString text(qsizetype position, qsizetype length) const;
    QString text() const { return text(0, m_size); }
    // Appends the characters of [position, position + length) to `out`.
    void appendTo(QString &out, qsizetype position, qsizetype length) const;

    void append(QStringView text);
    // Latin-1 text, as plain ASCII arrives: copied byte for byte.
    void append(QLatin1StringView text);
    // Received text made ready beside the window, at the end: the first
    // `length` characters of `piece`, its storage shared and nothing copied.
    void adopt(const ReceivedText::Piece &piece, qsizetype length);
    void insert(qsizetype position, QStringView text);
    void insert(qsizetype position, QLatin1StringView text);
    void remove(qsizetype position, qsizetype length);
    void clear();

    // The first position in [from, to) that holds `c`, or -1.
    qsizetype indexOf(char16_t c, qsizetype from, qsizetype to) const;
    // The last position in [from, to) that holds `c`, or -1.
    qsizetype lastIndexOf(char16_t c, qsizetype from, qsizetype to) const;
    // How many positions in [from, to) hold `c`.
    qsizetype count(char16_t c, qsizetype from, qsizetype to) const;

    // Lines are separated by LF; an empty text has one line.
    qsizetype lineCount() const { return m_lineBreaks + 1; }
    // The position where line `line` (from 0) begins.
    qsizetype lineStart(qsizetype line) const;
    // The line that holds `position`.
    qsizetype lineOf(qsizetype position) const;

    // Bytes the characters take, for the record; capacity held for appends included.
    qsizetype bytesHeld() const;

    // A stretch of characters as stored: Latin-1 bytes or UTF-16, one of the two.
    struct Run {
        const unsigned char *narrow = nullptr;
        const char16_t *wide = nullptr;
        qsizetype length = 0;
        qsizetype position = 0; // of its first character in the text
    };

    // [from, to) of the text as it stands now, unchanging however the store
    // changes afterwards, and readable from any thread: a search or a save
    // goes on beside the window. Taking one costs an entry per chunk; while
    // one exists, an edit inside a chunk it holds copies that chunk first.
    class Snapshot {
    public:
        Snapshot();
        ~Snapshot();
        Snapshot(Snapshot &&) noexcept;
        Snapshot &operator=(Snapshot &&) noexcept;
        Snapshot(const Snapshot &);
        Snapshot &operator=(const Snapshot &);

        qsizetype from() const { return m_from; }
        qsizetype to() const { return m_to; }
        // The runs that make up [from, to) of it, in order.
        std::vector<Run> runs(qsizetype from, qsizetype to) const;
        std::vector<Run> runs() const { return runs(m_from, m_to); }
        void appendTo(QString &out, qsizetype position, qsizetype length) const;
        // [from, to) of it, sharing its storage, in the same positions.
        Snapshot slice(qsizetype from, qsizetype to) const;

    private:
        friend class TextStore;
        struct Piece {
            std::shared_ptr<HugePageBuffer> storage;
            Run run;
        };
        std::vector<Piece> m_pieces;
        qsizetype m_from = 0;
        qsizetype m_to = 0;
    };
    Snapshot snapshot(qsizetype from, qsizetype to) const;
    Snapshot snapshot() const { return snapshot(0, m_size); }
    // Inserts [from, from + length) of a snapshot (of this store or another)
    // at `position`, as it is stored.
    void insert(qsizetype position, const Snapshot &text, qsizetype from, qsizetype length);

    // Characters per chunk: small ones while the text is small, then large ones
    // (2 MiB of Latin-1, one huge page), so that a big text is few chunks.
    static constexpr qsizetype kChunkCapacity = 32 * 1024;
    static constexpr qsizetype kLargeChunkCapacity = 2 * 1024 * 1024;

private:
    class Chunk;
    struct Location {
        std::size_t chunk;
        qsizetype offset;
    };

    // The chunk that holds `position`; the end of the text lies in the last chunk.
    Location locate(qsizetype position) const;
    Chunk &chunkWithRoom();
    qsizetype capacityForNewChunk() const;
    void updateStarts() const;
    void invalidateStartsFrom(std::size_t chunk);
    template <typename Visit> void forEachRun(qsizetype from, qsizetype to, Visit &&visit) const;
    template <typename View> void insertView(qsizetype position, View text);

    std::vector<Chunk> m_chunks;
    // Start position and line breaks before each chunk, valid for the first
    // m_validStarts chunks; appends keep them valid, edits redo them lazily.
    mutable std::vector<qsizetype> m_starts;
    mutable std::vector<qsizetype> m_breaksBefore;
    mutable std::size_t m_validStarts = 0;
    qsizetype m_size = 0;
    qsizetype m_lineBreaks = 0;
};
