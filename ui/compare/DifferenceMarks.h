#pragma once

#include "TextNavigation.h"
#include "TextStore.h"

#include <vector>

class TextComparison;

// What a view of one side marks: the differences that reach into what it
// shows, and within them the characters that differ, in a stronger colour.
struct DifferenceMarks {
    std::vector<TextNavigation::Range> differences;
    std::vector<TextNavigation::Range> changed;

    // A view shows this many differences marked at most; more would fill no screen.
    static constexpr qsizetype kMostMarked = 256;

    // The marks of the side `inRight` names within [from, to) of it.
    static DifferenceMarks within(const TextComparison &comparison, const TextStore::Snapshot &left,
                                  const TextStore::Snapshot &right, bool inRight, qsizetype from, qsizetype to);
};
