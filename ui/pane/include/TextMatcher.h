#pragma once

#include "TextStore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

// Finds a string in a snapshot of a pane's text: exactly, or ignoring case by
// Unicode simple case folding (one code point for one, as editors fold), over
// the runs the store keeps the text in. A match may span runs, line breaks and
// surrogate pairs. Latin-1 runs are scanned as bytes and UTF-16 runs as units,
// sixteen bytes at a time on the first and the last character of the string,
// with no copy of the text; only the few places where both agree are compared.
//
// Matches do not overlap: after one, the next starts at its end at the
// soonest ("aa" is found twice in "aaaa"), as editors count them.
class TextMatcher {
public:
    TextMatcher() = default;
    TextMatcher(const QString &needle, Qt::CaseSensitivity sensitivity);

    bool isEmpty() const { return m_needle.isEmpty(); }
    qsizetype length() const { return m_needle.size(); }

    // The first match that starts in [from, to) and lies within the snapshot,
    // or -1.
    qsizetype findFirst(const TextStore::Snapshot &text, qsizetype from, qsizetype to) const;

    // Every match in turn, the first at or after `from`, each starting before
    // `to`; `found` is called with each start and may return false to stop.
    // Returns where the next match may start at the soonest: past the last
    // match, and never past the first start whose match would run beyond the
    // snapshot (the text that decides it has not arrived yet). Stops early,
    // returning -1, when `cancelled` becomes true.
    qsizetype forEachMatch(const TextStore::Snapshot &text, qsizetype from, qsizetype to,
                           const std::function<bool(qsizetype)> &found,
                           const std::atomic<bool> *cancelled = nullptr) const;

private:
    // The places where a match may start, as values of a first or last unit.
    struct Units {
        char16_t values[4] = {};
        int count = 0;   // 0: any unit will do
        bool all = true; // more than four: no filter
    };

    bool matchesAt(const std::vector<TextStore::Run> &runs, std::size_t run, qsizetype offset) const;
    template <typename Unit>
    void scanRun(const Unit *units, qsizetype begin, qsizetype end, const std::vector<TextStore::Run> &runs,
                 std::size_t run, const std::function<bool(qsizetype)> &candidate) const;

    QString m_needle;             // as given (case-sensitive) or folded
    std::vector<char32_t> m_folded; // the folded code points, when ignoring case
    Qt::CaseSensitivity m_sensitivity = Qt::CaseSensitive;
    QByteArray m_latin1;          // the needle as bytes, when all of it is Latin-1 (case-sensitive)
    Units m_first;
    Units m_last;
    Units m_firstLatin1; // of those, the ones a Latin-1 run can hold
    Units m_lastLatin1;
};
