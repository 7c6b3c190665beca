#pragma once

#include "TextStore.h"

#include <vector>

// Within one difference (or one line pair of it), the characters that differ,
// for marking them in a stronger colour: asked for what is shown, on the
// caller's thread, it costs the ranges' length and is bounded.
namespace ChangedCharacters {

// A stretch that differs: [leftFrom, leftTo) of the left text stands where
// [rightFrom, rightTo) of the right one stands. Positions as in TextDifference.
struct Change {
    qsizetype leftFrom = 0;
    qsizetype leftTo = 0;
    qsizetype rightFrom = 0;
    qsizetype rightTo = 0;

    bool operator==(const Change &) const = default;
};

// Ranges longer than this are only trimmed of what they share at their
// ends, at memory speed; the rest is one change.
constexpr qsizetype kMaxCharacters = 64 * 1024;

// The changes between [leftFrom, leftTo) of `left` and [rightFrom, rightTo)
// of `right` (positions from each snapshot's start), in order; a change
// never splits a surrogate pair.
std::vector<Change> between(const TextStore::Snapshot &left, qsizetype leftFrom, qsizetype leftTo,
                            const TextStore::Snapshot &right, qsizetype rightFrom, qsizetype rightTo);

} // namespace ChangedCharacters
