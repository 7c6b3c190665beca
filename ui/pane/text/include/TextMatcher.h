#pragma once

#include "TextStore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Finds a string in a snapshot of a pane's text: exactly, or ignoring case by
// Unicode simple case folding (one code point for one, as editors fold), over
// the runs the store keeps the text in. A match may span runs, line breaks and
// surrogate pairs. The cost is linear in the text whatever the string (a
// two-way search): Latin-1 runs are searched as bytes and UTF-16 runs as
// units where they lie; the text is folded, when case is ignored, and runs are
// joined where a match may cross from one into the next, a stretch at a time.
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
    // or -1 (also when `cancelled` became true).
    qsizetype findFirst(const TextStore::Snapshot &text, qsizetype from, qsizetype to,
                        const std::atomic<bool> *cancelled = nullptr) const;

    // Every match in turn, the first at or after `from`, each starting before
    // `to`; `found` is called with each start and may return false to stop.
    // Returns where the next match may start at the soonest: past the last
    // match, and never past the first start whose match would run beyond the
    // snapshot (the text that decides it has not arrived yet). Stops within a
    // few milliseconds, returning -1, when `cancelled` becomes true.
    qsizetype forEachMatch(const TextStore::Snapshot &text, qsizetype from, qsizetype to,
                           const std::function<bool(qsizetype)> &found,
                           const std::atomic<bool> *cancelled = nullptr) const;

    // How many scans (findFirst, forEachMatch) the calling thread has run:
    // lets a caller check that a thread meant to stay free never scans.
    static qsizetype scansOnThisThread();

private:
    struct Searches;
    class Scan;

    QString m_needle;
    Qt::CaseSensitivity m_sensitivity = Qt::CaseSensitive;
    std::shared_ptr<const Searches> m_searches; // shared by copies: it never changes
};
