#include "LineCut.h"

#include "TextBoundaries.h"

#include <algorithm>

namespace {

// What a place to cut is chosen by: the characters just before it.
quint32 scoreOf(QStringView before)
{
    quint32 hash = 2166136261u;
    for (const QChar c : before)
        hash = (hash ^ c.unicode()) * 16777619u;
    return hash;
}

} // namespace

namespace LineCut {

Window windowFor(qsizetype from, qsizetype textSize)
{
    const qsizetype limit = from + kMaxLength;
    return {limit - kLookBack - kContext, std::min(textSize, limit + kLookAhead)};
}

qsizetype cut(qsizetype from, QStringView window)
{
    const qsizetype windowStart = from + kMaxLength - kLookBack - kContext;
    const qsizetype bound = kContext + kLookBack; // the stretch's end, within the window
    // Just after a tag or a blank, so the seam falls where a wrap would have
    // gone anyway; of those, the one whose characters before it score lowest.
    qsizetype at = -1;
    quint32 best = 0;
    for (qsizetype i = kContext; i < bound; ++i) {
        if (window[i] != u'>' && window[i] != u' ')
            continue;
        const quint32 score = scoreOf(window.sliced(i + 1 - kContext, kContext));
        if (at < 0 || score <= best) {
            at = i + 1;
            best = score;
        }
    }
    if (at < 0)
        at = bound;
    // Never inside a character as the reader sees it; a cluster longer than
    // the look-back (thousands of combining marks) is cut between code points.
    const qsizetype boundary = TextBoundaries::graphemeBoundaryAtOrBefore(window, at, kContext);
    if (boundary > kContext)
        return windowStart + boundary;
    return windowStart + (window[bound - 1].isHighSurrogate() ? bound - 1 : bound);
}

} // namespace LineCut
