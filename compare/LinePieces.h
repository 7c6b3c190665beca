#pragma once

#include <QtGlobal>

#include <atomic>
#include <vector>

class ComparedText;

// A stretch of a text cut into the units a comparison matches: each line with
// its line break, and each stretch of a long line as the pane cuts it
// (LineCut), so that a reply that is one long line compares tag by tag.
struct LinePieces {
    // Per piece: its length, with kEndsLine set when it ends with a line break.
    static constexpr quint16 kEndsLine = 0x8000;
    static constexpr quint16 kLengthMask = 0x7FFF;
    std::vector<quint16> shapes;
    // Per piece: a hash of its characters, alike for alike characters however
    // the store holds them (Latin-1 or UTF-16).
    std::vector<quint64> hashes;
    qsizetype from = 0; // where the first piece starts
    qsizetype to = 0;

    qsizetype count() const { return qsizetype(shapes.size()); }
    static qsizetype lengthOf(quint16 shape) { return shape & kLengthMask; }
};

namespace Pieces {

// Where the piece that starts at `from` ends, in a text cut from a line start.
qsizetype endOf(const ComparedText &text, qsizetype from);

// [from, to) of `text`, cut from `from` (a line start, or where a cut fell)
// up to `to` (the text's end or just after a line break), hashed on up to
// `threads` threads. Returns early, with no pieces, once `cancelled` is set.
LinePieces cut(const ComparedText &text, qsizetype from, qsizetype to, int threads, const std::atomic<bool> &cancelled);

// At most `most` pieces of [from, to), as cut() cuts them, on the caller's
// thread: the few lines around one difference.
LinePieces cutFirst(const ComparedText &text, qsizetype from, qsizetype to, qsizetype most);

// The hash of [from, to), as cut() gives it.
quint64 hashOf(const ComparedText &text, qsizetype from, qsizetype to);

} // namespace Pieces
