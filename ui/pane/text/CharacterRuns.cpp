/*
 * Scans UTF-16 and Latin-1 runs of text with SSE2 where it is available, and with plain loops
 * otherwise. factsOf reports whether every unit fits in Latin-1 and how many line feeds there are.
 * widen and narrow convert between the two widths, and count tallies one unit value. Each vector
 * loop keeps a counter per lane and adds the counters up before any of them could overflow; a
 * scalar loop then takes the tail.
 */
#include "CharacterRuns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace CharacterRuns {

#if defined(__SSE2__)
namespace {

// Sixteen-bit lane counters are summed before any could pass 65535.
constexpr qsizetype kBlock = 65535;

// Stored to an aligned buffer and added as unsigned values, so a lane holding up to 65535 counts
// in full.
qsizetype sumOfLanes16(__m128i lanes)
{
    alignas(16) quint16 values[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(values), lanes);
    qsizetype sum = 0;
    for (const quint16 value : values)
        sum += value;
    return sum;
}

} // namespace
#endif

Facts factsOf(const char16_t *text, qsizetype length)
{
    qsizetype i = 0;
    qsizetype breaks = 0;
    // `any` collects the OR of the units. The vector part sets it to 0x100 when some unit has a
    // high byte, so any < 0x100 holds only when every unit is below 0x100.
    char16_t any = 0;
#if defined(__SSE2__)
    const __m128i lineFeeds = _mm_set1_epi16(u'\n');
    __m128i wide = _mm_setzero_si128();
    while (i + 8 <= length) {
        // Eight lane counters, each taking at most kBlock hits before they are summed.
        __m128i hits = _mm_setzero_si128();
        for (qsizetype block = 0; block < kBlock && i + 8 <= length; ++block, i += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            wide = _mm_or_si128(wide, units);
            // A matching lane compares as all ones (-1), so subtracting the compare adds one to
            // that lane's counter.
            hits = _mm_sub_epi16(hits, _mm_cmpeq_epi16(units, lineFeeds));
        }
        breaks += sumOfLanes16(hits);
    }
    // Any unit with a high byte set leaves a high byte set in the OR.
    const __m128i highBytes = _mm_srli_epi16(wide, 8);
    // The OR of every unit read as vectors, with its low bytes shifted out: a non-zero lane means
    // some unit was 0x100 or above.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(highBytes, _mm_setzero_si128())) != 0xFFFF)
        any = 0x100;
#endif
    for (; i < length; ++i) {
        any |= text[i];
        breaks += text[i] == u'\n';
    }
    // For empty text `any` stays 0, so the text counts as Latin-1 with no breaks.
    return {any < 0x100, breaks};
}

void widen(char16_t *out, const unsigned char *in, qsizetype length)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        // Interleaving with zero bytes puts each byte in the low half of a 16-bit unit on the
        // little-endian x86, so sixteen bytes become sixteen units in two stores.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < length; ++i)
        out[i] = in[i];
}

void narrow(unsigned char *out, const char16_t *in, qsizetype length)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
        // Packing saturates, so a unit above 0xff becomes 0xff here while the scalar tail keeps
        // its low byte; the result is exact only when every unit fits in a byte.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < length; ++i)
        out[i] = static_cast<unsigned char>(in[i]);
}

qsizetype count(const unsigned char *text, qsizetype length, unsigned char c)
{
    qsizetype i = 0;
    qsizetype n = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(char(c));
    while (i + 16 <= length) {
        // Sixteen byte counters, summed before any could pass 255.
        __m128i hits = _mm_setzero_si128();
        // At most 255 rounds, so no byte counter wraps before it is summed.
        for (int block = 0; block < 255 && i + 16 <= length; ++block, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            hits = _mm_sub_epi8(hits, _mm_cmpeq_epi8(bytes, wanted));
        }
        // Summing absolute differences against zero adds each half's eight counters into a 64-bit
        // lane. The two sums sit at 16-bit positions 0 and 4 and are each at most 8 × 255 = 2040.
        const __m128i sums = _mm_sad_epu8(hits, _mm_setzero_si128());
        n += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    for (; i < length; ++i)
        n += text[i] == c;
    return n;
}

// The same scheme with eight 16-bit counters, drained every kBlock rounds.
qsizetype count(const char16_t *text, qsizetype length, char16_t c)
{
    qsizetype i = 0;
    qsizetype n = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(c));
    while (i + 8 <= length) {
        __m128i hits = _mm_setzero_si128();
        for (qsizetype block = 0; block < kBlock && i + 8 <= length; ++block, i += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            hits = _mm_sub_epi16(hits, _mm_cmpeq_epi16(units, wanted));
        }
        n += sumOfLanes16(hits);
    }
#endif
    for (; i < length; ++i)
        n += text[i] == c;
    return n;
}

} // namespace CharacterRuns
