/*
 * Gathers, for one side of a comparison, the ranges of the differences that reach into a shown
 * stretch and the changed characters inside each. It walks the comparison's differences from the
 * first one after `from`, at most kMostMarked of them, and asks ChangedCharacters about each.
 */
#include "DifferenceMarks.h"

#include "ChangedCharacters.h"
#include "TextComparison.h"

DifferenceMarks DifferenceMarks::within(const TextComparison &comparison, const TextStore::Snapshot &left,
                                        const TextStore::Snapshot &right, bool inRight, qsizetype from, qsizetype to)
{
    DifferenceMarks marks;
    const qsizetype first = comparison.differenceAfter(from, inRight);
    for (const TextDifference &difference : comparison.differences(first, kMostMarked)) {
        const TextSpan &span = inRight ? difference.right : difference.left;
        // The walk ends at the first difference starting at or past `to`; later ones are not
        // looked at.
        if (span.from >= to)
            break;
        // A difference with no characters on this side has nothing here to mark.
        if (span.length() == 0)
            continue;
        marks.differences.push_back({span.from, span.to});
        // Changed characters are found from both sides' spans, whichever side is marked; only this
        // side's half of each is kept.
        for (const ChangedCharacters::Change &change : ChangedCharacters::between(
                 left, difference.left.from, difference.left.to, right, difference.right.from, difference.right.to)) {
            if (inRight)
                marks.changed.push_back({change.rightFrom, change.rightTo});
            else
                marks.changed.push_back({change.leftFrom, change.leftTo});
        }
    }
    return marks;
}
