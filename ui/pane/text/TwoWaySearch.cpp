#include "TwoWaySearch.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// How far the search goes between two looks at the cancel flag.
constexpr qsizetype kPollInterval = qsizetype(1) << 16;
// A filter gives way (to the next, or to none) when, after this many stops,
// it has skipped less than kFilterWorthwhile units a stop on average.
constexpr qsizetype kFilterTrial = 64;
constexpr qsizetype kFilterWorthwhile = 4;

// The maximal suffix of `x` under the order of its units (or the reverse
// order): where it starts, and its period.
template <typename Unit> std::pair<qsizetype, qsizetype> maximalSuffix(const Unit *x, qsizetype n, bool reversed)
{
    qsizetype before = -1; // the suffix starts after this
    qsizetype j = 0;
    qsizetype k = 1;
    qsizetype period = 1;
    while (j + k < n) {
        const Unit a = x[j + k];
        const Unit b = x[before + k];
        if (reversed ? a > b : a < b) {
            j += k;
            k = 1;
            period = j - before;
        } else if (a == b) {
            if (k != period) {
                ++k;
            } else {
                j += period;
                k = 1;
            }
        } else {
            before = j;
            j = before + 1;
            k = period = 1;
        }
    }
    return {before + 1, period};
}

#if defined(__SSE2__)
template <typename Unit> __m128i load(const Unit *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

template <typename Unit> __m128i broadcast(Unit unit)
{
    if constexpr (sizeof(Unit) == 1)
        return _mm_set1_epi8(char(unit));
    else
        return _mm_set1_epi16(short(unit));
}

template <typename Unit> __m128i equalUnits(__m128i a, __m128i b)
{
    if constexpr (sizeof(Unit) == 1)
        return _mm_cmpeq_epi8(a, b);
    else
        return _mm_cmpeq_epi16(a, b);
}

// Bytes that differ, one bit a byte.
inline unsigned differingBytes(__m128i a, __m128i b)
{
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xFFFFu;
}
#endif

} // namespace

template <typename Unit>
TwoWaySearch<Unit>::TwoWaySearch(const Unit *needle, qsizetype length) : m_needle(needle, needle + length)
{
    if (length == 0)
        return;
    const auto [ascending, ascendingPeriod] = maximalSuffix(needle, length, false);
    const auto [descending, descendingPeriod] = maximalSuffix(needle, length, true);
    m_critical = std::max(ascending, descending);
    const qsizetype period = ascending > descending ? ascendingPeriod : descendingPeriod;
    m_periodic = m_critical + period <= length && std::equal(needle, needle + m_critical, needle + period);
    m_period = m_periodic ? period : std::max(m_critical, length - m_critical) + 1;

    qsizetype differing = length - 1;
    while (differing > 0 && needle[differing] == needle[0])
        --differing;
    m_filters[0] = {0, differing > 0 ? differing : length - 1};
    if (m_filters[0].second != length - 1)
        m_filters[m_filterCount++] = {0, length - 1};
}

template <typename Unit>
qsizetype TwoWaySearch<Unit>::firstDifference(const Unit *text, qsizetype from, qsizetype to) const
{
    const Unit *needle = m_needle.data();
    qsizetype k = from;
#if defined(__SSE2__)
    constexpr qsizetype lanes = 16 / sizeof(Unit);
    for (; k + lanes <= to; k += lanes) {
        if (const unsigned differ = differingBytes(load(needle + k), load(text + k)))
            return k + qsizetype(__builtin_ctz(differ)) / qsizetype(sizeof(Unit));
    }
#endif
    while (k < to && needle[k] == text[k])
        ++k;
    return k;
}

template <typename Unit>
qsizetype TwoWaySearch<Unit>::lastDifference(const Unit *text, qsizetype from, qsizetype to) const
{
    const Unit *needle = m_needle.data();
    qsizetype k = to;
#if defined(__SSE2__)
    constexpr qsizetype lanes = 16 / sizeof(Unit);
    for (; k - lanes >= from; k -= lanes) {
        if (const unsigned differ = differingBytes(load(needle + k - lanes), load(text + k - lanes)))
            return k - lanes + (31 - qsizetype(__builtin_clz(differ))) / qsizetype(sizeof(Unit)) + 1;
    }
#endif
    while (k > from && needle[k - 1] == text[k - 1])
        --k;
    return k;
}

template <typename Unit>
qsizetype TwoWaySearch<Unit>::nextCandidate(const FilterPair &pair, const Unit *text, qsizetype from,
                                            qsizetype to) const
{
    const Unit first = m_needle[std::size_t(pair.first)];
    const Unit second = m_needle[std::size_t(pair.second)];
    const Unit *firsts = text + pair.first;
    const Unit *seconds = text + pair.second;
    qsizetype at = from;
#if defined(__SSE2__)
    constexpr qsizetype lanes = 16 / sizeof(Unit);
    const __m128i firstLanes = broadcast(first);
    const __m128i secondLanes = broadcast(second);
    for (; at + lanes <= to; at += lanes) {
        const __m128i hits = _mm_and_si128(equalUnits<Unit>(load(firsts + at), firstLanes),
                                           equalUnits<Unit>(load(seconds + at), secondLanes));
        unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if constexpr (sizeof(Unit) == 2)
            mask &= 0x5555u; // one bit a unit
        if (mask)
            return at + qsizetype(__builtin_ctz(mask)) / qsizetype(sizeof(Unit));
    }
#endif
    for (; at < to; ++at) {
        if (firsts[at] == first && seconds[at] == second)
            return at;
    }
    return to;
}

template <typename Unit>
qsizetype TwoWaySearch<Unit>::find(const Unit *text, qsizetype length, qsizetype from,
                                   const std::atomic<bool> *cancelled) const
{
    const qsizetype n = qsizetype(m_needle.size());
    const qsizetype last = length - n; // the last start that leaves room for the needle
    if (n == 0 || from > last)
        return -1;
    qsizetype at = std::max<qsizetype>(from, 0);
    qsizetype known = 0; // units of the needle's start already seen to match here (periodic needles)
    qsizetype nextPoll = at + kPollInterval;
    int filter = 0; // the pair in use; m_filterCount: none
    qsizetype stops = 0;
    qsizetype skipped = 0;
    while (at <= last) {
        if (at >= nextPoll) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return kCancelled;
            nextPoll = at + kPollInterval;
            filter = 0; // the text further on may suit the first filter better
            stops = skipped = 0;
        }
        if (filter < m_filterCount && known == 0) {
            const qsizetype bound = std::min(last + 1, nextPoll);
            const qsizetype candidate = nextCandidate(m_filters[filter], text, at, bound);
            skipped += candidate - at;
            if (++stops >= kFilterTrial && skipped < stops * kFilterWorthwhile) {
                ++filter;
                stops = skipped = 0;
            }
            at = candidate;
            if (at >= bound)
                continue;
        }
        const Unit *here = text + at;
        // The right part from left to right: a mismatch shifts past it.
        const qsizetype mismatch = firstDifference(here, std::max(m_critical, known), n);
        if (mismatch < n) {
            at += mismatch - m_critical + 1;
            known = 0;
            continue;
        }
        // Then the left part from right to left, down to what is known.
        const qsizetype floor = m_periodic ? std::min(known, m_critical) : 0;
        if (lastDifference(here, floor, m_critical) == floor)
            return at;
        at += m_period;
        known = m_periodic ? n - m_period : 0;
    }
    return -1;
}

template class TwoWaySearch<unsigned char>;
template class TwoWaySearch<char16_t>;
