#pragma once

#include <QtGlobal>

// Unicode simple case folding (one code point for one, as editors fold) of
// stretches of a pane's text, written out once so that a search compares
// plain units. Folding keeps every code point in its plane, so the folded
// text has the length of the text and its positions.
namespace CaseFolding {

// Latin-1 folded to Latin-1. The fold of the micro sign, Greek small mu,
// has no Latin-1 form: the micro sign stays and stands for it (kLatin1Mu).
void foldLatin1(const unsigned char *text, qsizetype length, unsigned char *out);
// Latin-1 folded to UTF-16, the micro sign to Greek small mu.
void foldLatin1(const unsigned char *text, qsizetype length, char16_t *out);
// UTF-16 folded code point by code point, a surrogate pair as one.
// `before` and `after` are the units just outside the stretch (0 where there
// are none), so that a pair cut by its edge folds as a whole.
void foldUtf16(const char16_t *text, qsizetype length, char16_t *out, char16_t before = 0, char16_t after = 0);

// The units of the Basic Multilingual Plane that fold to `folded` (itself
// among them where it folds to itself): how many, written to `out`, or -1
// when there are more than `capacity`.
int unfolded(char16_t folded, char16_t *out, int capacity);

// What stands for Greek small mu in folded Latin-1.
constexpr unsigned char kLatin1Mu = 0xb5;
// The byte that stands for a folded UTF-16 unit in folded Latin-1 text, or
// -1 where folded Latin-1 cannot hold it.
int latin1Of(char16_t folded);

} // namespace CaseFolding
