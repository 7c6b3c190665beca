/*
 * Converts stored text runs to UTF-8 bytes. Latin-1 runs are encoded directly, with ASCII
 * stretches copied sixteen bytes at a time where SSE2 is available, while UTF-16 runs go through
 * Qt's conversion. A high surrogate that ends a wide run is held in the caller's `highHalf`, so it
 * can pair with a low surrogate that starts the next run. `finish` must follow the last run to
 * write any half still held.
 */
#include "TextUtf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void appendLatin1(QByteArray &out, const unsigned char *text, qsizetype length)
{
    const qsizetype before = out.size();
    // Each Latin-1 byte becomes at most two UTF-8 bytes; the last resize trims the unused room, so
    // 10 bytes with 3 above 0x7F end at 13.
    out.resize(before + 2 * length);
    char *at = out.data() + before;
    qsizetype i = 0;
    for (;;) {
#if defined(__SSE2__)
        // ASCII, which most replies are, sixteen bytes at a time as it is.
        while (i + 16 <= length) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            // A set top bit in any of the sixteen bytes marks a non-ASCII character.
            if (_mm_movemask_epi8(bytes) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
            at += 16;
            i += 16;
        }
#endif
        if (i >= length)
            break;
        // One character the slow way, then back to the fast one.
        const unsigned char c = text[i++];
        if (c < 0x80) {
            *at++ = char(c);
        } else {
            *at++ = char(0xc0 | (c >> 6));
            *at++ = char(0x80 | (c & 0x3f));
        }
    }
    out.resize(at - out.data());
}

void appendWide(QByteArray &out, QStringView units, char16_t &highHalf)
{
    if (highHalf) {
        const char16_t pair[2] = {highHalf, units.isEmpty() ? char16_t(0) : units.front().unicode()};
        // The held half pairs only with a low surrogate; otherwise it is written alone.
        const bool whole = !units.isEmpty() && units.front().isLowSurrogate();
        out += QStringView(pair, whole ? 2 : 1).toUtf8();
        if (whole)
            units = units.sliced(1);
        highHalf = 0;
    }
    if (!units.isEmpty() && units.back().isHighSurrogate()) {
        highHalf = units.back().unicode();
        units.chop(1);
    }
    out += units.toUtf8();
}

} // namespace

namespace TextUtf8 {

void append(QByteArray &out, const std::vector<TextStore::Run> &runs, char16_t &highHalf)
{
    for (const TextStore::Run &run : runs) {
        if (run.wide) {
            appendWide(out, QStringView(run.wide, run.length), highHalf);
        } else {
            finish(out, highHalf);
            appendLatin1(out, run.narrow, run.length);
        }
    }
}

void finish(QByteArray &out, char16_t &highHalf)
{
    if (highHalf)
        appendWide(out, {}, highHalf);
}

QByteArray of(const TextStore::Snapshot &text, const std::atomic<bool> *stop)
{
    QByteArray out;
    // Reserves one byte per character, the ASCII case; a stop seen between runs yields empty
    // bytes.
    out.reserve(text.to() - text.from());
    char16_t highHalf = 0;
    for (const TextStore::Run &run : text.runs()) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        append(out, {run}, highHalf);
    }
    finish(out, highHalf);
    return out;
}

} // namespace TextUtf8
