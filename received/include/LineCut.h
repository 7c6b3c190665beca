#pragma once

#include <QLatin1StringView>
#include <QStringView>

// Where a line too long to be laid out whole is cut into stretches: the pane's
// paragraphs and the comparison of two texts cut the same way, so that a reply
// that is one long line is shown, and compared, a tag or a blank at a time.
//
// A stretch from `from` that has no line break in its first kMaxLength
// characters is cut just after a tag ('>') or a blank in the kLookBack
// characters before that bound, never inside a character as the reader sees it
// (a surrogate pair, a base and its combining marks). Which tag or blank is
// chosen by the characters just before it, not by where the stretch began:
// two texts that differ by an insertion early in a long line then cut at the
// same places again soon after it, so the rest of the line compares alike.
// Needs no widget: received text is cut so beside the window, before the pane
// adopts it.
namespace LineCut {

constexpr qsizetype kMaxLength = 4096;
constexpr qsizetype kLookBack = 512;
// Before the look-back, the characters that choose among the places to cut;
// past the bound, a character pair's second half and what might join it.
constexpr qsizetype kContext = 8;
constexpr qsizetype kLookAhead = 2;
// The most characters a cut reads.
constexpr qsizetype kWindowLength = kContext + kLookBack + kLookAhead;

// The characters the cut of a stretch from `from` reads, in a text of
// `textSize` characters: [from, to).
struct Window {
    qsizetype from;
    qsizetype to;
};
Window windowFor(qsizetype from, qsizetype textSize);

// Where the stretch from `from` is cut, given the characters of its window;
// a position in (from, from + kMaxLength].
qsizetype cut(qsizetype from, QStringView window);
// The same, cutting after `earliest` (>= from) unless the bound is all
// that is left: received text is never cut in what was given out already.
qsizetype cut(qsizetype from, QStringView window, qsizetype earliest);
// The same for a window of Latin-1, as received text is kept.
qsizetype cut(qsizetype from, QLatin1StringView window, qsizetype earliest);

// The last position in (lowest, at] where `text` may be cut without splitting
// what a reader takes for one character, or -1 when there is none there; a
// position at or beyond the end of `text` counts as one. `text` needs the
// characters around `at`: the kClusterContext before it and two after it.
qsizetype graphemeBoundaryAtOrBefore(QStringView text, qsizetype at, qsizetype lowest);
// How far back the grapheme rules look for the start of a cluster; an emoji
// or regional-indicator sequence is far shorter.
constexpr qsizetype kClusterContext = 64;

} // namespace LineCut
