/*
 * Builds and runs the prefilter for case-insensitive search. For each of two offsets in the
 * needle, it gathers through CaseFolding::unfolded the up to four units that fold to the needle's
 * unit there, or marks the offset as accepting any unit. scan then walks candidate starts and
 * tests the units at start + m_first and start + m_second against those sets, sixteen bytes at a
 * time with SSE2 and one at a time for the rest. The sizes of the sets pick template instances at
 * run time, so each inner loop compares against a fixed number of broadcast values. Latin-1 text
 * is tested against the part of each set below 0x100.
 */
#include "FoldedFilter.h"

#include "CaseFolding.h"

#include <QChar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// More than four units fold to it when unfolded returns -1; `any` then stays true, and this offset
// does not filter.
FoldedFilter::Units unitsFoldingTo(char16_t folded)
{
    FoldedFilter::Units units;
    if (QChar::isSurrogate(folded))
        return units; // a pair folds as a whole: no filter on its halves
    const int count = CaseFolding::unfolded(folded, units.values, 4);
    if (count >= 0) {
        units.count = count;
        units.any = false;
    }
    return units;
}

// Keeps only the units below 0x100. A set whose units all lie above that becomes empty but not
// `any`, which scan takes to mean that Latin-1 text cannot match.
FoldedFilter::Units latin1Of(const FoldedFilter::Units &units)
{
    FoldedFilter::Units narrow;
    narrow.any = units.any;
    for (int k = 0; k < units.count; ++k) {
        if (units.values[k] < 0x100)
            narrow.values[narrow.count++] = units.values[k];
    }
    return narrow;
}

#if defined(__SSE2__)
template <typename Unit> __m128i load(const Unit *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// Lanes equal to one of the units, compared as `Count` values (the units
// repeated to fill them); every lane when Count is 0.
template <typename Unit, int Count> struct Lanes {
    // When Count is 0, one unused slot keeps the array well formed.
    __m128i values[Count > 0 ? Count : 1];

    explicit Lanes(const FoldedFilter::Units &units)
    {
        for (int k = 0; k < Count; ++k) {
            // Units repeat in turn to fill Count: three units padded to four compare the first one
            // again, which changes nothing in the OR. scan returns before building these when a
            // set is empty, so units.count is never 0 here.
            const char16_t value = units.values[k % units.count];
            values[k] = sizeof(Unit) == 1 ? _mm_set1_epi8(char(value)) : _mm_set1_epi16(short(value));
        }
    }
    __m128i equal(__m128i lanes) const
    {
        if constexpr (Count == 0) {
            return _mm_set1_epi8(char(0xff));
        } else {
            auto same = [](__m128i a, __m128i b) {
                return sizeof(Unit) == 1 ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b);
            };
            __m128i hits = same(lanes, values[0]);
            for (int k = 1; k < Count; ++k)
                hits = _mm_or_si128(hits, same(lanes, values[k]));
            return hits;
        }
    }
};

template <typename Unit, int FirstCount, int SecondCount>
qsizetype scanLanes(const Unit *firsts, const Unit *seconds, qsizetype at, qsizetype to,
                    const FoldedFilter::Units &first, const FoldedFilter::Units &second)
{
    constexpr qsizetype lanes = 16 / sizeof(Unit);
    const Lanes<Unit, FirstCount> firstLanes(first);
    const Lanes<Unit, SecondCount> secondLanes(second);
    for (; at + lanes <= to; at += lanes) {
        const __m128i hits = _mm_and_si128(firstLanes.equal(load(firsts + at)), secondLanes.equal(load(seconds + at)));
        // movemask gives one bit per byte. For 16-bit units both bytes of a matching lane are set,
        // so every other bit is kept. For example, a hit in unit 3 sets bits 6 and 7; bit 6
        // remains, and ctz 6 / 2 = 3.
        unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if constexpr (sizeof(Unit) == 2)
            mask &= 0x5555u; // one bit a unit
        if (mask)
            return at + qsizetype(__builtin_ctz(mask)) / qsizetype(sizeof(Unit));
    }
    // No hit was found: this is where the vector loop stopped, with less than a vector's width
    // left for the scalar loop.
    return at;
}

// The values a set of units is compared as: 0 for any, else 1, 2 or 4.
int padded(const FoldedFilter::Units &units)
{
    // A count of three rounds up to four, which Lanes fills by repeating a unit.
    return units.any ? 0 : units.count <= 1 ? 1 : units.count == 2 ? 2 : 4;
}

template <typename Unit, int FirstCount>
qsizetype scanWithSecond(const Unit *firsts, const Unit *seconds, qsizetype at, qsizetype to,
                         const FoldedFilter::Units &first, const FoldedFilter::Units &second)
{
    // Dispatches on the second set's size once FirstCount is fixed, which gives sixteen instances
    // for each unit width.
    switch (padded(second)) {
    case 0:
        return scanLanes<Unit, FirstCount, 0>(firsts, seconds, at, to, first, second);
    case 1:
        return scanLanes<Unit, FirstCount, 1>(firsts, seconds, at, to, first, second);
    case 2:
        return scanLanes<Unit, FirstCount, 2>(firsts, seconds, at, to, first, second);
    default:
        return scanLanes<Unit, FirstCount, 4>(firsts, seconds, at, to, first, second);
    }
}
#endif

bool among(const FoldedFilter::Units &units, char16_t unit)
{
    if (units.any)
        return true;
    for (int k = 0; k < units.count; ++k) {
        if (units.values[k] == unit)
            return true;
    }
    return false;
}

} // namespace

// `folded` must hold units at `first` and `second`.
FoldedFilter::FoldedFilter(const char16_t *folded, qsizetype first, qsizetype second)
    : m_first(first), m_second(second), m_firstUnits(unitsFoldingTo(folded[first])),
      m_secondUnits(unitsFoldingTo(folded[second]))
{
    m_firstLatin1Units = latin1Of(m_firstUnits);
    m_secondLatin1Units = latin1Of(m_secondUnits);
    // The filter is active when at least one offset narrows the units; when both are `any`, every
    // start passes.
    m_active = !m_firstUnits.any || !m_secondUnits.any;
}

template <typename Unit>
qsizetype FoldedFilter::scan(const Unit *text, qsizetype from, qsizetype to, const Units &first,
                             const Units &second) const
{
    if ((!first.any && first.count == 0) || (!second.any && second.count == 0))
        return to; // no unit of this kind of text folds to the needle's
    // Moving the base pointers lets index `at` read text[at + m_first] and text[at + m_second]. A
    // vector load at `at` ends no further than at + lanes - 1 < to, which is why text[to - 1 +
    // span()] must exist.
    const Unit *firsts = text + m_first;
    const Unit *seconds = text + m_second;
    qsizetype at = from;
#if defined(__SSE2__)
    switch (padded(first)) {
    case 0:
        at = scanWithSecond<Unit, 0>(firsts, seconds, at, to, first, second);
        break;
    case 1:
        at = scanWithSecond<Unit, 1>(firsts, seconds, at, to, first, second);
        break;
    case 2:
        at = scanWithSecond<Unit, 2>(firsts, seconds, at, to, first, second);
        break;
    default:
        at = scanWithSecond<Unit, 4>(firsts, seconds, at, to, first, second);
        break;
    }
#endif
    // Finishes the tail, or the whole range without SSE2, with the same test for each start.
    for (; at < to; ++at) {
        if (among(first, firsts[at]) && among(second, seconds[at]))
            return at;
    }
    return to;
}

qsizetype FoldedFilter::next(const unsigned char *text, qsizetype from, qsizetype to) const
{
    return scan(text, from, to, m_firstLatin1Units, m_secondLatin1Units);
}

qsizetype FoldedFilter::next(const char16_t *text, qsizetype from, qsizetype to) const
{
    return scan(text, from, to, m_firstUnits, m_secondUnits);
}
