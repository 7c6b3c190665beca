#include "TextBoundaries.h"

#include "TextStore.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// How far back the full grapheme rules look for the start of a cluster; an
// emoji or regional-indicator sequence is far shorter.
constexpr qsizetype kClusterContext = 64;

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
    const bool hangul = (u >= 0x1100 && u <= 0x11ff) || (u >= 0xa960 && u <= 0xa97f) ||
                        (u >= 0xac00 && u <= 0xd7ff);
    // Letters that the rules count as spacing marks or as prepended.
    const bool clusterLetter = u == 0x0e33 || u == 0x0eb3 || u == 0x0d4e;
    return !hangul && !clusterLetter;
}

} // namespace

namespace TextBoundaries {

qsizetype wholePairs(QStringView text, qsizetype length)
{
    length = std::clamp<qsizetype>(length, 0, text.size());
    if (length > 0 && length < text.size() && text[length - 1].isHighSurrogate())
        --length;
    return length;
}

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

qsizetype graphemeBoundaryAtOrBefore(const TextStore &store, qsizetype at, qsizetype lowest)
{
    if (at <= lowest)
        return -1;
    if (at <= 0 || at >= store.size())
        return at;
    const QChar before = store.at(at - 1);
    const QChar after = store.at(at);
    if (standsAlone(before) && standsAlone(after) && !(before == u'\r' && after == u'\n'))
        return at;
    // The characters the rules look at, no further back than `lowest`.
    const qsizetype from = std::max<qsizetype>({lowest, at - kClusterContext, 0});
    const qsizetype to = std::min(store.size(), at + 2);
    const qsizetype found = graphemeBoundaryAtOrBefore(store.text(from, to - from), at - from, lowest - from);
    return found < 0 ? -1 : from + found;
}

bool isGraphemeBoundary(const TextStore &store, qsizetype at)
{
    return graphemeBoundaryAtOrBefore(store, at, at - 1) == at;
}

} // namespace TextBoundaries
