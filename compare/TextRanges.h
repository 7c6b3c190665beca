#pragma once

#include <QtGlobal>

class ComparedText;

// Character by character comparison of a stretch of one text with a stretch of
// the other, at memory speed whatever each holds: runs of the same kind are
// compared as bytes, Latin-1 against UTF-16 by widening sixteen at a time.
namespace TextRanges {

// The first offset k in [0, length) at which left[leftFrom + k] and
// right[rightFrom + k] differ, or -1 when they are equal.
qsizetype firstMismatch(const ComparedText &left, qsizetype leftFrom, const ComparedText &right, qsizetype rightFrom,
                        qsizetype length);
// The last such offset, or -1.
qsizetype lastMismatch(const ComparedText &left, qsizetype leftFrom, const ComparedText &right, qsizetype rightFrom,
                       qsizetype length);

} // namespace TextRanges
