#include "LineCut.h"

#include "TextBoundaries.h"

#include <algorithm>

namespace {

// Past the bound, the cut looks at a character pair's second half and what
// might join it.
constexpr qsizetype kLookAhead = 2;

} // namespace

namespace LineCut {

Window windowFor(qsizetype from, qsizetype textSize)
{
    const qsizetype limit = from + kMaxLength;
    return {limit - kLookBack, std::min(textSize, limit + kLookAhead)};
}

qsizetype cut(qsizetype from, QStringView window)
{
    const qsizetype windowStart = from + kMaxLength - kLookBack;
    const qsizetype bound = kLookBack; // the stretch's end, within the window
    const QStringView before = window.first(bound);
    // Just after a tag or a blank, so the seam falls where a wrap would have gone anyway.
    const qsizetype afterTag = before.lastIndexOf(u'>');
    const qsizetype afterBlank = before.lastIndexOf(u' ');
    const qsizetype at = afterTag >= 0 || afterBlank >= 0 ? std::max(afterTag, afterBlank) + 1 : bound;
    // Never inside a character as the reader sees it; a cluster longer than
    // the look-back (thousands of combining marks) is cut between code points.
    const qsizetype boundary = TextBoundaries::graphemeBoundaryAtOrBefore(window, at, 0);
    if (boundary > 0)
        return windowStart + boundary;
    return windowStart + (window[bound - 1].isHighSurrogate() ? bound - 1 : bound);
}

} // namespace LineCut
