/*
 * Finds where whole characters (grapheme clusters) start, so cuts never fall inside one: a short
 * window of the store goes to LineCut and positions are mapped back.
 */
#include "TextBoundaries.h"

#include "LineCut.h"
#include "TextStore.h"

#include <algorithm>

namespace TextBoundaries {

qsizetype wholePairs(QStringView text, qsizetype length)
{
    length = std::clamp<qsizetype>(length, 0, text.size());
    // A cut just after a high surrogate steps back one, e.g. 3 units with a high surrogate at 1
    // and length 2 gives 1; the full length is kept.
    if (length > 0 && length < text.size() && text[length - 1].isHighSurrogate())
        --length;
    return length;
}

qsizetype graphemeBoundaryAtOrBefore(const TextStore &store, qsizetype at, qsizetype lowest)
{
    if (at <= lowest)
        return -1;
    // Either end of the text counts as a boundary.
    if (at <= 0 || at >= store.size())
        return at;
    // The characters the rules look at, no further back than `lowest`.
    const qsizetype from = std::max<qsizetype>({lowest, at - LineCut::kClusterContext, 0});
    const qsizetype to = std::min(store.size(), at + 2);
    const qsizetype found = LineCut::graphemeBoundaryAtOrBefore(store.text(from, to - from), at - from, lowest - from);
    return found < 0 ? -1 : from + found;
}

bool isGraphemeBoundary(const TextStore &store, qsizetype at)
{
    // With `lowest` at `at - 1`, only `at` itself can be returned.
    return graphemeBoundaryAtOrBefore(store, at, at - 1) == at;
}

} // namespace TextBoundaries
