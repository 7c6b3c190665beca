#include "Utf16Units.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace replies {

namespace {

#if defined(__SSE2__)
std::int64_t sumOfBytes(__m128i counts)
{
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
}
#endif

} // namespace

void Utf16Units::count(const unsigned char *data, std::int64_t size)
{
    std::int64_t units = m_units;
    std::int64_t at = 0;
    bool afterCR = m_afterCR;
    if (size > 0) {
        // One unit a byte, none for a continuation byte (10xxxxxx), two for a
        // four-byte character's lead (11110xxx), none for an LF after a CR.
        const unsigned char first = data[0];
        units += ((first & 0xC0) != 0x80 && !(first == '\n' && afterCR)) + (first >= 0xF0);
        afterCR = first == '\r';
        at = 1;
    }
#if defined(__SSE2__)
    // The same, 16 bytes at a time, each block read alongside the bytes one
    // before it to find the LFs that follow a CR; the counts gather in bytes,
    // summed before they could overflow.
    const __m128i firstLead = _mm_set1_epi8(char(0xC0)); // signed: continuations lie below
    const __m128i belowFourByteLeads = _mm_set1_epi8(char(0xEF));
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (at + 16 <= size) {
        __m128i dropped = _mm_setzero_si128(); // continuations and LFs after CR
        __m128i added = _mm_setzero_si128();   // four-byte leads
        const std::int64_t blocks = std::min<std::int64_t>((size - at) / 16, 255);
        for (std::int64_t i = 0; i < blocks; ++i, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at - 1));
            const __m128i continuations = _mm_cmpgt_epi8(firstLead, bytes);
            const __m128i lfsAfterCR = _mm_and_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(before, cr));
            const __m128i fourByteLeads =
                _mm_and_si128(_mm_cmpgt_epi8(bytes, belowFourByteLeads), _mm_cmplt_epi8(bytes, _mm_setzero_si128()));
            dropped = _mm_sub_epi8(dropped, _mm_or_si128(continuations, lfsAfterCR));
            added = _mm_sub_epi8(added, fourByteLeads);
        }
        units += blocks * 16 - sumOfBytes(dropped) + sumOfBytes(added);
    }
    if (at > 0)
        afterCR = data[at - 1] == '\r';
#endif
    for (; at < size; ++at) {
        const unsigned char byte = data[at];
        if ((byte & 0xC0) != 0x80 && !(byte == '\n' && afterCR))
            ++units;
        if (byte >= 0xF0)
            ++units;
        afterCR = byte == '\r';
    }
    m_units = units;
    m_afterCR = afterCR;
}

} // namespace replies
