#pragma once

#include <QStringView>

class TextStore;

// Where text may be cut without splitting what a reader takes for one
// character: never between the halves of a surrogate pair, and where the text
// is cut into paragraphs, never inside a grapheme cluster (a base and its
// combining marks, an emoji sequence), so that the caret cannot land inside one.
namespace TextBoundaries {

// At most `length` characters from the start of `text`, one fewer when the
// last would be the first half of a surrogate pair.
qsizetype wholePairs(QStringView text, qsizetype length);

// Whether the store's text may be cut at `at`.
bool isGraphemeBoundary(const TextStore &store, qsizetype at);

// The last position in (lowest, at] where the store's text may be cut, or -1
// when there is none (LineCut's rule).
qsizetype graphemeBoundaryAtOrBefore(const TextStore &store, qsizetype at, qsizetype lowest);

} // namespace TextBoundaries
