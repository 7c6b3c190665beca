#pragma once

#include <QtGlobal>

#include <atomic>
#include <vector>

// Exact search for one string in an array of units (Latin-1 bytes or UTF-16
// units), in time linear in the text whatever the string: the two-way search
// of Crochemore and Perrin, which needs no table beyond the string's critical
// factorisation and compares each unit of the text a bounded number of times.
// Before each attempt a filter skips, sixteen bytes at a time, the places
// where two of the string's units are not where they should be; where that
// filter keeps stopping for nothing, another pair of units is tried, then it
// steps aside for a while and the plain search goes on alone, so a string
// whose units are common in the text costs no more than the search itself.
template <typename Unit> class TwoWaySearch {
public:
    // Returned by find() when `cancelled` became true.
    static constexpr qsizetype kCancelled = -2;

    TwoWaySearch() = default;
    TwoWaySearch(const Unit *needle, qsizetype length);

    qsizetype length() const { return qsizetype(m_needle.size()); }

    // The first start in [from, length - needle length] of `text` where the
    // string lies, -1 when there is none, or kCancelled. `cancelled` is read
    // every few tens of thousands of units of the text.
    qsizetype find(const Unit *text, qsizetype length, qsizetype from, const std::atomic<bool> *cancelled) const;

private:
    // The first index in [from, to) where the needle and `text` differ, or `to`.
    qsizetype firstDifference(const Unit *text, qsizetype from, qsizetype to) const;
    // One past the last index in [from, to) where they differ, or `from`.
    qsizetype lastDifference(const Unit *text, qsizetype from, qsizetype to) const;
    // Two offsets of the needle whose units the filter compares.
    struct FilterPair {
        qsizetype first = 0;
        qsizetype second = 0;
    };
    // The first start in [from, to) where both units of `pair` agree, or `to`.
    qsizetype nextCandidate(const FilterPair &pair, const Unit *text, qsizetype from, qsizetype to) const;

    std::vector<Unit> m_needle;
    qsizetype m_critical = 0; // where the right part of the factorisation starts
    qsizetype m_period = 1;   // the needle's period, or the shift after a match of the right part
    bool m_periodic = false;  // the left part repeats within the period: matched units are remembered
    // What the filter compares, tried in turn where one keeps stopping for
    // nothing: the first unit and the last one that differs from it, then the
    // first and the last units.
    FilterPair m_filters[2];
    int m_filterCount = 1;
};

extern template class TwoWaySearch<unsigned char>;
extern template class TwoWaySearch<char16_t>;
