/*
 * Finds the first or last offset at which two equally long stretches of two texts differ.
 * forEachPair cuts the stretches into pieces that each lie within one run of either text, and each
 * piece is searched block by block. A whole block is first tested for equality, by memcmp when
 * both sides hold the same kind or by SSE2 widening for Latin-1 against UTF-16. Only a block that
 * differs is then scanned one character at a time. Offsets returned count from the stretches'
 * start.
 */
#include "TextRanges.h"

#include "ComparedText.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Run = TextStore::Run;

// Equal stretches are passed over this many characters at a time; the first
// or last mismatch is then looked for within one such block.
constexpr qsizetype kBlock = 1024;

// Compares as char16_t, so a Latin-1 byte and a UTF-16 unit of the same value count as equal; -1
// means the whole block matches.
template <typename A, typename B> qsizetype firstInBlock(const A *a, const B *b, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (char16_t(a[i]) != char16_t(b[i]))
            return i;
    }
    return -1;
}

template <typename A, typename B> qsizetype lastInBlock(const A *a, const B *b, qsizetype length)
{
    // Counts i down from length so that i - 1 never drops below 0; returns the highest differing
    // index.
    for (qsizetype i = length; i > 0; --i) {
        if (char16_t(a[i - 1]) != char16_t(b[i - 1]))
            return i - 1;
    }
    return -1;
}

bool sameBlock(const unsigned char *a, const unsigned char *b, qsizetype length)
{
    return std::memcmp(a, b, std::size_t(length)) == 0;
}

bool sameBlock(const char16_t *a, const char16_t *b, qsizetype length)
{
    return std::memcmp(a, b, std::size_t(length) * sizeof(char16_t)) == 0;
}

bool sameBlock(const unsigned char *a, const char16_t *b, qsizetype length)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Sixteen bytes against sixteen UTF-16 units per pass: unpacking with zero widens the low and
    // high eight bytes to 16-bit lanes, matched against b + i and b + i + 8.
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + 8));
        const __m128i equal = _mm_and_si128(_mm_cmpeq_epi16(_mm_unpacklo_epi8(bytes, zero), low),
                                            _mm_cmpeq_epi16(_mm_unpackhi_epi8(bytes, zero), high));
        // Each equal 16-bit lane sets two mask bits, so 0xFFFF means all sixteen characters
        // matched.
        if (_mm_movemask_epi8(equal) != 0xFFFF)
            return false;
    }
#endif
    // The tail shorter than sixteen, or the whole block without SSE2, is compared one character at
    // a time.
    return firstInBlock(a + i, b + i, length - i) < 0;
}

bool sameBlock(const char16_t *a, const unsigned char *b, qsizetype length)
{
    return sameBlock(b, a, length);
}

template <typename A, typename B> qsizetype firstIn(const A *a, const B *b, qsizetype length)
{
    for (qsizetype at = 0; at < length; at += kBlock) {
        // The last block may be short: for length 2500, blocks start at 0, 1024 and 2048, the last
        // holding 452.
        const qsizetype block = std::min(kBlock, length - at);
        if (!sameBlock(a + at, b + at, block))
            return at + firstInBlock(a + at, b + at, block);
    }
    return -1;
}

template <typename A, typename B> qsizetype lastIn(const A *a, const B *b, qsizetype length)
{
    for (qsizetype end = length; end > 0; end -= kBlock) {
        // Blocks run back from the end: for length 2500 they are [1476, 2500), [452, 1476) and [0,
        // 452); end then goes negative and the loop stops.
        const qsizetype block = std::min(kBlock, end);
        const qsizetype at = end - block;
        if (!sameBlock(a + at, b + at, block))
            return at + lastInBlock(a + at, b + at, block);
    }
    return -1;
}

// The four pairings of run kinds.
template <bool Last> qsizetype mismatchIn(const Run &a, const Run &b, qsizetype length)
{
    auto pick = [&](const auto *x, const auto *y) { return Last ? lastIn(x, y, length) : firstIn(x, y, length); };
    // A non-null wide pointer marks a UTF-16 run; otherwise the run's characters are read through
    // narrow.
    if (a.wide)
        return b.wide ? pick(a.wide, b.wide) : pick(a.wide, b.narrow);
    return b.wide ? pick(a.narrow, b.wide) : pick(a.narrow, b.narrow);
}

// The pieces of run that the two stretches share, in order: visit(a, b),
// both of one length, while it returns true.
template <typename Visit>
void forEachPair(const ComparedText &left, qsizetype leftFrom, const ComparedText &right, qsizetype rightFrom,
                 qsizetype length, Visit &&visit)
{
    const auto &leftRuns = left.runs();
    const auto &rightRuns = right.runs();
    std::size_t l = left.runAt(leftFrom);
    std::size_t r = right.runAt(rightFrom);
    qsizetype done = 0;
    // The walk also stops if either text runs out of runs before length is covered.
    while (done < length && l < leftRuns.size() && r < rightRuns.size()) {
        Run a = leftRuns[l];
        Run b = rightRuns[r];
        const qsizetype skipA = leftFrom + done - a.position;
        const qsizetype skipB = rightFrom + done - b.position;
        // A piece ends where either run ends or where the stretch does: left runs of 100 and 50
        // against right runs of 60 and 90, from 0 with length 150, give pieces of 60, 40 and 50.
        const qsizetype take = std::min({a.length - skipA, b.length - skipB, length - done});
        // Only the copies' pointers move, to the piece's start, so the search sees each piece from
        // index 0.
        if (a.wide)
            a.wide += skipA;
        else
            a.narrow += skipA;
        if (b.wide)
            b.wide += skipB;
        else
            b.narrow += skipB;
        a.length = b.length = take;
        a.position = done; // offset within the stretches
        if (!visit(a, b))
            return;
        done += take;
        // A run is left only once a piece reached its end; both sides may advance together.
        if (skipA + take == leftRuns[l].length)
            ++l;
        if (skipB + take == rightRuns[r].length)
            ++r;
    }
}

} // namespace

namespace TextRanges {

qsizetype firstMismatch(const ComparedText &left, qsizetype leftFrom, const ComparedText &right, qsizetype rightFrom,
                        qsizetype length)
{
    qsizetype found = -1;
    forEachPair(left, leftFrom, right, rightFrom, length, [&](const Run &a, const Run &b) {
        const qsizetype at = mismatchIn<false>(a, b, a.length);
        if (at >= 0)
            found = a.position + at;
        // Returning false once a mismatch is found stops the walk at the first piece that differs.
        return found < 0;
    });
    return found;
}

qsizetype lastMismatch(const ComparedText &left, qsizetype leftFrom, const ComparedText &right, qsizetype rightFrom,
                       qsizetype length)
{
    // Pairs come from the start; the last mismatch is in the last pair that has one.
    qsizetype found = -1;
    forEachPair(left, leftFrom, right, rightFrom, length, [&](const Run &a, const Run &b) {
        const qsizetype at = mismatchIn<true>(a, b, a.length);
        if (at >= 0)
            found = a.position + at;
        // Every piece is searched; a later find overwrites an earlier one.
        return true;
    });
    return found;
}

} // namespace TextRanges
