#pragma once

#include "TextDifference.h"

#include <QtGlobal>

#include <atomic>
#include <functional>

class ComparedText;
struct LinePieces;

// Turns the pieces two texts have in common, reported in order, into the
// differences between them, in characters and lines. Each stretch said to be
// in common is first compared character by character, so that two pieces
// whose hashes happen to collide are reported as the difference they are.
class DifferenceWalk {
public:
    // Takes each difference; false stops the walk.
    using Sink = std::function<bool(const TextDifference &)>;

    // The piece lists start on lines `leftLine` and `rightLine` of their texts.
    DifferenceWalk(const ComparedText &left, const LinePieces &leftPieces, const ComparedText &right,
                   const LinePieces &rightPieces, qsizetype leftLine, qsizetype rightLine, Sink sink,
                   const std::atomic<bool> &cancelled);

    // Left pieces [x, x + length) match right pieces [y, y + length), as far
    // as their hashes tell; x and y lie at or after the last such stretch.
    // A stretch of no pieces reports what differs before it.
    // False when the sink or a cancel stopped the walk.
    bool common(qsizetype x, qsizetype y, qsizetype length);
    // Nothing more in common: what is left of both lists differs.
    bool finish();

    // Where the differences given to the sink stop being all there are.
    qsizetype leftPosition() const { return m_left.position; }
    qsizetype rightPosition() const { return m_right.position; }
    qsizetype leftLine() const { return m_left.line; }
    qsizetype rightLine() const { return m_right.line; }

private:
    struct Cursor {
        qsizetype piece = 0;
        qsizetype position = 0;
        qsizetype line = 0;
        void advance(const LinePieces &pieces, qsizetype to);
    };

    bool sameText(const Cursor &a, const Cursor &aEnd, const Cursor &b, const Cursor &bEnd) const;
    // Reports what lies between the last stretch in common and these.
    bool differUpTo(const Cursor &left, const Cursor &right);

    const ComparedText &m_leftText;
    const LinePieces &m_leftPieces;
    const ComparedText &m_rightText;
    const LinePieces &m_rightPieces;
    Sink m_sink;
    const std::atomic<bool> &m_cancelled;
    Cursor m_left;
    Cursor m_right;
};
