/*
 * Finds the characters that differ between a range of one snapshot and a range of another, as
 * changes counted from each snapshot's start. Ranges within kMaxCharacters are copied out and
 * searched by BoundedDiff, which reports the stretches in common in order; longer ranges only have
 * their shared start and end trimmed. Each gap between common stretches becomes a change, widened
 * to keep surrogate pairs whole and merged into the previous change when it then touches it.
 */
#include "ChangedCharacters.h"

#include "BoundedDiff.h"
#include "ComparedText.h"
#include "TextRanges.h"

#include <QString>

namespace ChangedCharacters {

namespace {

QString textOf(const TextStore::Snapshot &text, qsizetype from, qsizetype to)
{
    QString out;
    text.appendTo(out, text.from() + from, to - from);
    return out;
}

// A change whose edge falls between the halves of a surrogate pair takes the
// whole pair, on both sides alike.
void keepPairsWhole(Change &change, const ComparedText &left, const ComparedText &right)
{
    // True only when `at` lies strictly inside the text, between a high and a low surrogate.
    auto splits = [](const ComparedText &text, qsizetype at) {
        return at > 0 && at < text.size() && QChar::isHighSurrogate(text.at(at - 1)) &&
               QChar::isLowSurrogate(text.at(at));
    };
    // Both sides move together so the change keeps matching offsets; the loop repeats because one
    // step can land inside a pair on the other side.
    while (splits(left, change.leftFrom) || splits(right, change.rightFrom)) {
        --change.leftFrom;
        --change.rightFrom;
    }
    while (splits(left, change.leftTo) || splits(right, change.rightTo)) {
        ++change.leftTo;
        ++change.rightTo;
    }
}

} // namespace

std::vector<Change> between(const TextStore::Snapshot &left, qsizetype leftFrom, qsizetype leftTo,
                            const TextStore::Snapshot &right, qsizetype rightFrom, qsizetype rightTo)
{
    // Each start is clamped into its snapshot and each end to no less than its start, so the
    // lengths below are never negative.
    leftFrom = std::clamp<qsizetype>(leftFrom, 0, left.to() - left.from());
    leftTo = std::clamp<qsizetype>(leftTo, leftFrom, left.to() - left.from());
    rightFrom = std::clamp<qsizetype>(rightFrom, 0, right.to() - right.from());
    rightTo = std::clamp<qsizetype>(rightTo, rightFrom, right.to() - right.from());
    const ComparedText leftText(left);
    const ComparedText rightText(right);
    const qsizetype leftLength = leftTo - leftFrom;
    const qsizetype rightLength = rightTo - rightFrom;

    std::vector<Change> changes;
    qsizetype x = 0, y = 0; // the end of what the two had in common so far
    // Records the gap from the end of the last common stretch to (nextX, nextY), both offsets
    // within the ranges; an empty gap adds nothing.
    auto differUpTo = [&](qsizetype nextX, qsizetype nextY) {
        if (nextX == x && nextY == y)
            return;
        Change change{leftFrom + x, leftFrom + nextX, rightFrom + y, rightFrom + nextY};
        keepPairsWhole(change, leftText, rightText);
        // Widening a change for a pair can make it meet the one before.
        if (!changes.empty() && changes.back().leftTo >= change.leftFrom &&
            changes.back().rightTo >= change.rightFrom) {
            changes.back().leftTo = change.leftTo;
            changes.back().rightTo = change.rightTo;
        } else {
            changes.push_back(change);
        }
    };
    const auto common = [&](qsizetype cx, qsizetype cy, qsizetype length) {
        differUpTo(cx, cy);
        x = cx + length;
        y = cy + length;
        return true;
    };

    if (leftLength > kMaxCharacters || rightLength > kMaxCharacters) {
        // Too long to search: what they share at the start and at the end,
        // compared where they lie.
        const qsizetype shorter = std::min(leftLength, rightLength);
        const qsizetype mismatch = TextRanges::firstMismatch(leftText, leftFrom, rightText, rightFrom, shorter);
        const qsizetype start = mismatch < 0 ? shorter : mismatch;
        const qsizetype bound = shorter - start;
        // For left abcXde and right abYde: shorter 5, start 2, bound 3, so Xde is compared with
        // Yde; the mismatch at 0 gives end 2 and one change, left [2,4) against right [2,3).
        // Limiting the suffix to bound keeps it from overlapping the prefix.
        const qsizetype last = TextRanges::lastMismatch(leftText, leftTo - bound, rightText, rightTo - bound, bound);
        const qsizetype end = bound - (last + 1);
        common(0, 0, start);
        common(leftLength - end, rightLength - end, end);
    } else {
        const QString a = textOf(left, leftFrom, leftTo);
        const QString b = textOf(right, rightFrom, rightTo);
        const auto equal = [&](qsizetype i, qsizetype j) { return a[i] == b[j]; };
        // A cancel flag that is never set, so nothing here cancels the search.
        const std::atomic<bool> never{false};
        BoundedDiff::run(a.size(), b.size(), equal, common, {BoundedDiff::costLimitFor(a.size(), b.size())}, never);
    }
    // What follows the last stretch in common, up to both range ends, is the final change.
    differUpTo(leftLength, rightLength);
    return changes;
}

} // namespace ChangedCharacters
