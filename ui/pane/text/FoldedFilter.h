#pragma once

#include <QtGlobal>

// Where a needle may start in text not yet folded: the places where the units
// at two of the needle's offsets are among those that fold to the needle's
// (folded) units there, sixteen bytes at a time. Text is folded only around
// those places, so a needle that is rare costs one pass over the text as it
// lies. Only a filter: it may stop where there is no match, never pass one.
class FoldedFilter {
public:
    FoldedFilter() = default;
    // The folded needle's units at `first` and at `second` (second > first,
    // or both 0 for a needle of one unit).
    FoldedFilter(const char16_t *folded, qsizetype first, qsizetype second);

    // Whether it filters at all: false where a unit has more than four
    // foldings, or is half of a surrogate pair, at both offsets.
    bool isActive() const { return m_active; }
    // How far beyond a start the filter reads.
    qsizetype span() const { return m_second; }

    // The first start in [from, to) of `text` where both units may agree, or
    // `to`; text[to - 1 + span()] must exist.
    qsizetype next(const unsigned char *text, qsizetype from, qsizetype to) const;
    qsizetype next(const char16_t *text, qsizetype from, qsizetype to) const;

    // The units that fold to one: up to four, or any.
    struct Units {
        char16_t values[4] = {};
        int count = 0;
        bool any = true;
    };

private:
    template <typename Unit>
    qsizetype scan(const Unit *text, qsizetype from, qsizetype to, const Units &first, const Units &second) const;

    bool m_active = false;
    qsizetype m_first = 0;
    qsizetype m_second = 0;
    Units m_firstUnits, m_secondUnits;             // in UTF-16 text
    Units m_firstLatin1Units, m_secondLatin1Units; // of those, the ones Latin-1 holds
};
