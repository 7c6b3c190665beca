#include "LineCut.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// What a place to cut is chosen by: the characters just before it.
template <typename View> quint32 scoreOf(View before)
{
    quint32 hash = 2166136261u;
    for (qsizetype i = 0; i < before.size(); ++i)
        hash = (hash ^ before[i].unicode()) * 16777619u;
    return hash;
}

bool isHighSurrogate(QLatin1Char)
{
    return false;
}

bool isHighSurrogate(QChar c)
{
    return c.isHighSurrogate();
}

// A character that neither joins the one before it nor the one after it into
// a cluster, which holds for nearly all text: the full rules are asked only
// around marks, format characters, Hangul jamo and surrogates.
bool standsAlone(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x300)
        return true;
    if (c.isSurrogate())
        return false;
    switch (c.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Control:
        return false;
    default:
        break;
    }
    const bool hangul = (u >= 0x1100 && u <= 0x11ff) || (u >= 0xa960 && u <= 0xa97f) || (u >= 0xac00 && u <= 0xd7ff);
    // Letters that the rules count as spacing marks or as prepended.
    const bool clusterLetter = u == 0x0e33 || u == 0x0eb3 || u == 0x0d4e;
    return !hangul && !clusterLetter;
}

} // namespace

namespace LineCut {

qsizetype graphemeBoundaryAtOrBefore(QStringView text, qsizetype at, qsizetype lowest)
{
    if (at <= lowest)
        return -1;
    if (at <= 0 || at >= text.size())
        return at;
    const QChar before = text[at - 1];
    const QChar after = text[at];
    if (standsAlone(before) && standsAlone(after) && !(before == u'\r' && after == u'\n'))
        return at;
    const qsizetype from = std::max<qsizetype>({lowest, at - kClusterContext, 0});
    const qsizetype to = std::min(text.size(), at + 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(from, to - from));
    finder.setPosition(int(at - from));
    if (finder.isAtBoundary())
        return at;
    // The window's own start counts as a boundary to the finder; it is not one.
    const qsizetype previous = finder.toPreviousBoundary();
    return previous > 0 ? from + previous : -1;
}

Window windowFor(qsizetype from, qsizetype textSize)
{
    const qsizetype limit = from + kMaxLength;
    return {limit - kLookBack - kContext, std::min(textSize, limit + kLookAhead)};
}

qsizetype cut(qsizetype from, QStringView window)
{
    return cut(from, window, from);
}

namespace {

qsizetype boundaryAtOrBefore(QStringView text, qsizetype at, qsizetype lowest)
{
    return graphemeBoundaryAtOrBefore(text, at, lowest);
}

// Latin-1 has no clusters but CR LF.
qsizetype boundaryAtOrBefore(QLatin1StringView text, qsizetype at, qsizetype lowest)
{
    if (at <= lowest)
        return -1;
    if (at <= 0 || at >= text.size() || !(text[at - 1] == u'\r' && text[at] == u'\n'))
        return at;
    return at - 1 > lowest ? at - 1 : -1;
}

template <typename View> qsizetype cutIn(qsizetype from, View window, qsizetype earliest)
{
    const qsizetype windowStart = from + kMaxLength - kLookBack - kContext;
    const qsizetype bound = kContext + kLookBack; // the stretch's end, within the window
    const qsizetype lowest = std::clamp<qsizetype>(earliest - windowStart, kContext, bound);
    // Just after a tag or a blank, so the seam falls where a wrap would have
    // gone anyway; of those, the one whose characters before it score lowest.
    qsizetype at = -1;
    quint32 best = 0;
    for (qsizetype i = lowest; i < bound; ++i) {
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
    const qsizetype boundary = boundaryAtOrBefore(window, at, lowest);
    if (boundary > lowest)
        return windowStart + boundary;
    return windowStart + (bound - 1 > lowest && isHighSurrogate(window[bound - 1]) ? bound - 1 : bound);
}

} // namespace

qsizetype cut(qsizetype from, QStringView window, qsizetype earliest)
{
    return cutIn(from, window, earliest);
}

qsizetype cut(qsizetype from, QLatin1StringView window, qsizetype earliest)
{
    return cutIn(from, window, earliest);
}

} // namespace LineCut
