/*
 * Keeps a cursor per text (piece index, character position, line) at the end of the last stretch
 * in common. Each call to common advances copies of the cursors to the stretch's bounds, confirms
 * the stretch character by character, reports the gap before it to the sink and moves the cursors
 * past it; finish reports what remains.
 */
#include "DifferenceWalk.h"

#include "ComparedText.h"
#include "LinePieces.h"
#include "TextRanges.h"

namespace {

// Stretches in common are checked this many characters at a time, so that a
// cancel is seen between two.
constexpr qsizetype kCheckStep = qsizetype(1) << 22;

} // namespace

void DifferenceWalk::Cursor::advance(const LinePieces &pieces, qsizetype to)
{
    // A cursor already at or past `to` stays put; each shape adds its length, and a line when it
    // ends one.
    for (; piece < to; ++piece) {
        const quint16 shape = pieces.shapes[std::size_t(piece)];
        position += LinePieces::lengthOf(shape);
        line += (shape & LinePieces::kEndsLine) ? 1 : 0;
    }
}

DifferenceWalk::DifferenceWalk(const ComparedText &left, const LinePieces &leftPieces, const ComparedText &right,
                               const LinePieces &rightPieces, qsizetype leftLine, qsizetype rightLine, Sink sink,
                               const std::atomic<bool> &cancelled)
    : m_leftText(left), m_leftPieces(leftPieces), m_rightText(right), m_rightPieces(rightPieces),
      m_sink(std::move(sink)), m_cancelled(cancelled)
{
    m_left.position = leftPieces.from;
    m_left.line = leftLine;
    m_right.position = rightPieces.from;
    m_right.line = rightLine;
}

bool DifferenceWalk::sameText(const Cursor &a, const Cursor &aEnd, const Cursor &b, const Cursor &bEnd) const
{
    const qsizetype length = aEnd.position - a.position;
    // Different lengths cannot be the same text, so no characters are read.
    if (length != bEnd.position - b.position)
        return false;
    // Compared 4,194,304 characters at a time; a cancel makes the result false.
    for (qsizetype done = 0; done < length; done += kCheckStep) {
        if (m_cancelled.load(std::memory_order_relaxed))
            return false;
        const qsizetype step = std::min(kCheckStep, length - done);
        if (TextRanges::firstMismatch(m_leftText, a.position + done, m_rightText, b.position + done, step) >= 0)
            return false;
    }
    return true;
}

bool DifferenceWalk::differUpTo(const Cursor &left, const Cursor &right)
{
    // Both cursors still at the last common end means nothing lies between, so the sink is not
    // called.
    if (left.piece == m_left.piece && right.piece == m_right.piece)
        return true;
    const TextDifference difference{{m_left.position, left.position, m_left.line, left.line},
                                    {m_right.position, right.position, m_right.line, right.line}};
    return m_sink(difference);
}

bool DifferenceWalk::common(qsizetype x, qsizetype y, qsizetype length)
{
    // Advancing from the current cursors walks only the pieces since the last stretch in common.
    Cursor a = m_left;
    a.advance(m_leftPieces, x);
    Cursor b = m_right;
    b.advance(m_rightPieces, y);
    Cursor aEnd = a;
    aEnd.advance(m_leftPieces, x + length);
    Cursor bEnd = b;
    bEnd.advance(m_rightPieces, y + length);
    if (sameText(a, aEnd, b, bEnd)) {
        if (!differUpTo(a, b))
            return false;
        m_left = aEnd;
        m_right = bEnd;
        return true;
    }
    // A cancel seen by sameText looks like a mismatch, so it is told apart here.
    if (m_cancelled.load(std::memory_order_relaxed))
        return false;
    // Alike hashes, different text: piece by piece, and a piece that differs
    // becomes part of the next difference.
    if (length == 1)
        return true;
    // Each piece is tried alone: a matching one reports the gap before it and moves the cursors,
    // while a differing one returns true without moving them, so it joins the next difference.
    for (qsizetype k = 0; k < length; ++k) {
        if (!common(x + k, y + k, 1))
            return false;
    }
    return true;
}

bool DifferenceWalk::finish()
{
    Cursor left = m_left;
    // Everything after the last stretch in common, to the end of both lists, is one last
    // difference.
    left.advance(m_leftPieces, m_leftPieces.count());
    Cursor right = m_right;
    right.advance(m_rightPieces, m_rightPieces.count());
    if (!differUpTo(left, right))
        return false;
    m_left = left;
    m_right = right;
    return true;
}
