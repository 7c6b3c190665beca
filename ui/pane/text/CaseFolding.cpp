/*
 * Folds the case of Latin-1 and UTF-16 stretches by table look-up, building each table once, on
 * first use, from Qt's folding of single characters. The Latin-1 paths read a 256-entry table; the
 * narrow form keeps any byte whose fold leaves Latin-1. The UTF-16 path reads a 65536-entry table
 * for single units and asks Qt directly for surrogate pairs, using the units on either side of the
 * stretch so that a pair cut by its edge still folds. With SSE2, blocks of sixteen bytes or eight
 * units that are all ASCII are folded together by foldAscii. unfolded() inverts the BMP table by a
 * full sweep.
 */
#include "CaseFolding.h"

#include <QChar>

#include <array>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t kGreekSmallMu = 0x03bc;

// Built once, under the language's rules for function-local statics; entry c is Qt's fold of the
// Latin-1 code point c, which may lie above 0xff.
const std::array<char16_t, 256> &latin1Folds()
{
    static const std::array<char16_t, 256> folds = [] {
        std::array<char16_t, 256> table{};
        for (char32_t c = 0; c < 256; ++c)
            table[c] = char16_t(QChar::toCaseFolded(c));
        return table;
    }();
    return folds;
}

// A byte whose fold leaves Latin-1 maps to itself, so the micro sign stays as the byte kLatin1Mu
// instead of becoming Greek small mu.
const std::array<unsigned char, 256> &latin1ToLatin1Folds()
{
    static const std::array<unsigned char, 256> folds = [] {
        std::array<unsigned char, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const char16_t folded = latin1Folds()[std::size_t(c)];
            table[std::size_t(c)] = folded < 0x100 ? (unsigned char)(folded) : (unsigned char)(c);
        }
        return table;
    }();
    return folds;
}

// The folds of the whole Basic Multilingual Plane, surrogates kept: a table
// read is several times quicker than Qt's two-level look-up and branches.
const char16_t *bmpFolds()
{
    // Surrogates map to themselves, so a half of a pair looked up alone comes back unchanged;
    // whole pairs are folded through pairFolded in foldUtf16. The table is 128 KiB and lives until
    // the program ends.
    static const std::unique_ptr<char16_t[]> folds = [] {
        auto table = std::make_unique<char16_t[]>(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c)
            table[c] = QChar::isSurrogate(c) ? char16_t(c) : char16_t(QChar::toCaseFolded(c));
        return table;
    }();
    return folds.get();
}

#if defined(__SSE2__)
// ASCII capitals in `lanes` lower-cased, whatever the lane width: both bytes
// of a UTF-16 unit below 0x80 are tested, and its high byte, 0, is no capital.
inline __m128i foldAscii(__m128i lanes)
{
    // 'A'..'Z' moved to the bottom of the signed range, to be told by one compare.
    const __m128i shifted = _mm_add_epi8(lanes, _mm_set1_epi8(char(0x80 - 'A')));
    // After the shift, 'A' (0x41) becomes 0x80, the signed minimum, and 'Z' becomes 0x80 + 25, so
    // only those 26 bytes are below 0x80 + 26. For example, 'a' (0x61) becomes 0xa0, which is
    // above the bound, and 0x00 becomes 0x3f, which is positive.
    const __m128i capital = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(0x80 + 26)));
    // Setting bit 0x20 in capitals alone turns 'A' (0x41) into 'a' (0x61); every other lane passes
    // unchanged.
    return _mm_or_si128(lanes, _mm_and_si128(capital, _mm_set1_epi8(0x20)));
}
#endif

} // namespace

namespace CaseFolding {

void foldLatin1(const unsigned char *text, qsizetype length, unsigned char *out)
{
    const std::array<unsigned char, 256> &folds = latin1ToLatin1Folds();
    qsizetype k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= length; k += 16) {
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + k));
        // No byte has its top bit set, so all sixteen bytes are ASCII and foldAscii gives what the
        // table would. Otherwise this block goes through the table one byte at a time.
        if (_mm_movemask_epi8(lanes) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), foldAscii(lanes));
        } else {
            for (qsizetype i = k; i < k + 16; ++i)
                out[i] = folds[text[i]];
        }
    }
#endif
    // The tail of fewer than sixteen bytes, or all of the text when SSE2 is absent.
    for (; k < length; ++k)
        out[k] = folds[text[k]];
}

// The widening form reads latin1Folds, so here the micro sign does become Greek small mu; one unit
// is written for each byte.
void foldLatin1(const unsigned char *text, qsizetype length, char16_t *out)
{
    const std::array<char16_t, 256> &folds = latin1Folds();
    for (qsizetype k = 0; k < length; ++k)
        out[k] = folds[text[k]];
}

void foldUtf16(const char16_t *text, qsizetype length, char16_t *out, char16_t before, char16_t after)
{
    const char16_t *folds = bmpFolds();
    auto pairFolded = [](char16_t high, char16_t low) {
        return QChar::toCaseFolded(QChar::surrogateToUcs4(high, low));
    };
    qsizetype k = 0;
    // The stretch opens on the low half of a pair whose high half is `before`: only the low unit
    // of the pair's fold belongs in this output.
    if (length > 0 && QChar::isLowSurrogate(text[0]) && QChar::isHighSurrogate(before)) {
        out[0] = QChar::lowSurrogate(pairFolded(before, text[0]));
        k = 1;
    }
    while (k < length) {
#if defined(__SSE2__)
        // ASCII units are never surrogates, so folding them in blocks cannot split a pair.
        if (k + 8 <= length) {
            const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + k));
            // Every unit below 0x80: no byte has a bit of 0xff80 set.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(lanes, _mm_set1_epi16(short(0xff80))),
                                                  _mm_setzero_si128())) == 0xffff) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), foldAscii(lanes));
                k += 8;
                continue;
            }
        }
#endif
        const char16_t unit = text[k];
        if (QChar::isHighSurrogate(unit)) {
            // A high surrogate at the end takes its low half from `after`. When that is 0 it is no
            // low surrogate, and the lone high half falls through to the table, which keeps it as
            // it is.
            const char16_t low = k + 1 < length ? text[k + 1] : after;
            if (QChar::isLowSurrogate(low)) {
                const char32_t folded = pairFolded(unit, low);
                out[k] = QChar::highSurrogate(folded);
                // When the low half lies past the stretch, only the high unit of the fold is
                // written; k still steps by two, which ends the loop.
                if (k + 1 < length)
                    out[k + 1] = QChar::lowSurrogate(folded);
                k += 2;
                continue;
            }
        }
        out[k] = folds[unit];
        ++k;
    }
}

// Sweeps all 65536 entries on each call. Units are written in ascending order and surrogates are
// skipped. When the matches pass `capacity`, the first `capacity` of them have already been
// written to `out` before -1 is returned.
int unfolded(char16_t folded, char16_t *out, int capacity)
{
    const char16_t *folds = bmpFolds();
    int count = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (folds[c] != folded || QChar::isSurrogate(c))
            continue;
        if (count == capacity)
            return -1;
        out[count++] = char16_t(c);
    }
    return count;
}

// Units below 0x100 stand for themselves, except kLatin1Mu, which in folded Latin-1 means Greek
// small mu; a folded unit equal to it gets -1.
int latin1Of(char16_t folded)
{
    if (folded == kGreekSmallMu)
        return kLatin1Mu;
    return folded < 0x100 && folded != kLatin1Mu ? int(folded) : -1;
}

} // namespace CaseFolding
