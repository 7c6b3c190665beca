#include "ChangedCharacters.h"

#include "BoundedDiff.h"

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
void keepPairsWhole(Change &change, const QString &left, const QString &right, qsizetype leftBase,
                    qsizetype rightBase)
{
    auto splits = [](const QString &text, qsizetype at) {
        return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
    };
    while (splits(left, change.leftFrom - leftBase) || splits(right, change.rightFrom - rightBase)) {
        --change.leftFrom;
        --change.rightFrom;
    }
    while (splits(left, change.leftTo - leftBase) || splits(right, change.rightTo - rightBase)) {
        ++change.leftTo;
        ++change.rightTo;
    }
}

} // namespace

std::vector<Change> between(const TextStore::Snapshot &left, qsizetype leftFrom, qsizetype leftTo,
                            const TextStore::Snapshot &right, qsizetype rightFrom, qsizetype rightTo)
{
    leftFrom = std::clamp<qsizetype>(leftFrom, 0, left.to() - left.from());
    leftTo = std::clamp<qsizetype>(leftTo, leftFrom, left.to() - left.from());
    rightFrom = std::clamp<qsizetype>(rightFrom, 0, right.to() - right.from());
    rightTo = std::clamp<qsizetype>(rightTo, rightFrom, right.to() - right.from());
    const QString a = textOf(left, leftFrom, leftTo);
    const QString b = textOf(right, rightFrom, rightTo);

    std::vector<Change> changes;
    qsizetype x = 0, y = 0; // the end of what the two had in common so far
    auto differUpTo = [&](qsizetype nextX, qsizetype nextY) {
        if (nextX == x && nextY == y)
            return;
        Change change{leftFrom + x, leftFrom + nextX, rightFrom + y, rightFrom + nextY};
        keepPairsWhole(change, a, b, leftFrom, rightFrom);
        // Widening a change for a pair can make it meet the one before.
        if (!changes.empty() && changes.back().leftTo >= change.leftFrom && changes.back().rightTo >= change.rightFrom) {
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

    if (a.size() > kMaxCharacters || b.size() > kMaxCharacters) {
        // Too long to search: what they share at the start and at the end.
        const qsizetype shorter = std::min(a.size(), b.size());
        qsizetype start = 0;
        while (start < shorter && a[start] == b[start])
            ++start;
        qsizetype end = 0;
        while (end < shorter - start && a[a.size() - 1 - end] == b[b.size() - 1 - end])
            ++end;
        common(0, 0, start);
        common(a.size() - end, b.size() - end, end);
    } else {
        const auto equal = [&](qsizetype i, qsizetype j) { return a[i] == b[j]; };
        const std::atomic<bool> never{false};
        BoundedDiff::run(a.size(), b.size(), equal, common, {BoundedDiff::costLimitFor(a.size(), b.size())},
                         never);
    }
    differUpTo(a.size(), b.size());
    return changes;
}

} // namespace ChangedCharacters
