#include "ReceivedTextDecoder.h"

#include "ReceivedTextDecoding.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

char16_t *putCodePoint(char16_t *dst, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        *dst++ = char16_t(codePoint);
    } else {
        codePoint -= 0x10000;
        *dst++ = char16_t(0xD800 + (codePoint >> 10));
        *dst++ = char16_t(0xDC00 + (codePoint & 0x3FF));
    }
    return dst;
}

// Copies the run of ASCII bytes other than CR at the start of [p, end) to dst
// and returns its length. The vector path may write up to 15 units past the
// run, never past dst + (end - p); the caller's buffer has room for that.
std::size_t copyPlainAscii(const unsigned char *p, const unsigned char *end, char16_t *dst)
{
    const auto length = std::size_t(end - p);
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i carriageReturns = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    while (length - done >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done));
        // High bit set for bytes >= 0x80 and for CR.
        const int stops = _mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, carriageReturns)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + done), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + done + 8), _mm_unpackhi_epi8(bytes, zero));
        if (stops != 0)
            return done + std::size_t(std::countr_zero(unsigned(stops)));
        done += 16;
    }
#endif
    while (done < length && p[done] < 0x80 && p[done] != '\r') {
        dst[done] = p[done];
        ++done;
    }
    return done;
}

} // namespace

bool ReceivedTextDecoder::isPlainText(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto length = std::size_t(bytes.size());
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i carriageReturns = _mm_set1_epi8('\r');
    __m128i stops = _mm_setzero_si128();
    for (; done + 16 <= length; done += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done));
        stops = _mm_or_si128(stops, _mm_or_si128(chunk, _mm_cmpeq_epi8(chunk, carriageReturns)));
    }
    if (_mm_movemask_epi8(stops) != 0)
        return false;
#endif
    for (; done < length; ++done) {
        if (p[done] >= 0x80 || p[done] == '\r')
            return false;
    }
    return true;
}

bool ReceivedTextDecoder::decodeAsciiLines(QByteArrayView piece, QByteArray &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
    const auto length = std::size_t(piece.size());
    if (m_bytesNeeded != 0)
        return false;
    std::size_t done = 0;
#if defined(__SSE2__)
    __m128i high = _mm_setzero_si128();
    for (; done + 16 <= length; done += 16)
        high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done)));
    if (_mm_movemask_epi8(high) != 0)
        return false;
#endif
    for (; done < length; ++done) {
        if (p[done] >= 0x80)
            return false;
    }

    // Runs between CRs go as they are; each CR becomes LF and takes the LF
    // right after it along, even one at the start of the next piece.
    const char *from = piece.data();
    const char *const end = from + piece.size();
    if (m_afterCR && from < end && *from == '\n')
        ++from;
    m_afterCR = false;
    const qsizetype before = text.size();
    text.resize(before + (end - from));
    char *out = text.data() + before;
    while (from < end) {
        const void *found = std::memchr(from, '\r', std::size_t(end - from));
        const char *const cr = found ? static_cast<const char *>(found) : end;
        std::memcpy(out, from, std::size_t(cr - from));
        out += cr - from;
        if (cr == end)
            break;
        *out++ = '\n';
        from = cr + 1;
        if (from == end)
            m_afterCR = true;
        else if (*from == '\n')
            ++from;
    }
    text.resize(out - text.data());
    return true;
}

QString ReceivedTextDecoder::decode(QByteArrayView piece)
{
    QString text;
    decodeAppend(piece, text);
    return text;
}

namespace {

// Writes UTF-16 into storage the caller has made room in.
struct Utf16Sink {
    char16_t *dst;
    std::size_t plain(const unsigned char *p, const unsigned char *end)
    {
        const std::size_t length = copyPlainAscii(p, end, dst);
        dst += length;
        return length;
    }
    void put(char32_t character) { dst = putCodePoint(dst, character); }
};

} // namespace

void ReceivedTextDecoder::decodeAppend(QByteArrayView piece, QString &text)
{
    if (piece.isEmpty())
        return;
    // Each byte gives at most one UTF-16 unit, except that finishing a held
    // character can give one unit more; the rest is room for copyPlainAscii.
    const qsizetype before = text.size();
    if (text.capacity() < before + piece.size() + 4)
        text.reserve(std::max(before + piece.size() + 4, 2 * text.capacity()));
    text.resize(before + piece.size() + 4);
    auto *const out = reinterpret_cast<char16_t *>(text.data()) + before;
    Utf16Sink sink{out};
    decodeWith(piece, sink);
    text.truncate(before + (sink.dst - out));
}

QString ReceivedTextDecoder::finish()
{
    return finishCharacter() ? QString(QChar(char16_t(ReceivedTextDecoding::kReplacement))) : QString();
}

bool ReceivedTextDecoder::finishCharacter()
{
    const bool characterUnfinished = m_bytesNeeded > 0;
    reset();
    return characterUnfinished;
}

void ReceivedTextDecoder::reset()
{
    m_codePoint = 0;
    m_bytesNeeded = 0;
    m_lowerBoundary = 0x80;
    m_upperBoundary = 0xBF;
    m_afterCR = false;
}
