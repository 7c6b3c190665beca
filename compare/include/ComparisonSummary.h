#pragma once

#include "TextComparison.h"

#include <QString>

// What the compare window's label says of a comparison, in the words a tester
// reads: the first answer as soon as it is known, then where the current
// difference stands among all of them.
namespace ComparisonSummary {

// "Identical", "First difference at line L, column C (character N)" (each
// from 1), or an empty text while that is not known yet.
QString answer(const TextComparison::State &state);

// "1 of 10 differences" for difference `current` (from 1; 0 for none), with
// "…" after a count still rising, and for a comparison that stopped short,
// "over 100,000 differences: the first 100,000 shown" (or, when it could
// tell none apart, "too many differences to tell apart in time").
QString count(const TextComparison::State &state, qsizetype current);

// A count with its thousands grouped: 100000 as "100,000".
QString grouped(qsizetype number);

} // namespace ComparisonSummary
