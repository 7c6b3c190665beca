/*
 * Decodes UTF-8 one byte at a time into UTF-16, then folds line breaks in a second pass. The
 * decoder keeps how many continuation bytes it still needs, the code point built so far and the
 * range allowed for the next byte; put turns each finished code point into one or two UTF-16
 * units.
 */
#include "ReferenceUtf8Decoder.h"

namespace {

void put(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

} // namespace

std::u16string referenceDecode(std::string_view bytes)
{
    std::u16string decoded;
    char32_t codePoint = 0;
    int needed = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                put(decoded, b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                codePoint = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // The first continuation byte's range rules out overlong forms after E0 and
                // surrogates after ED: E0 80 would be overlong, ED A0 would encode U+D800.
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                codePoint = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // After F0 the range rules out overlong forms, after F4 anything above U+10FFFF.
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                codePoint = b & 0x07;
            } else {
                // C0, C1, F5 to FF and a stray continuation byte each give one U+FFFD.
                put(decoded, 0xFFFD);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is looked at again as the start of something new.
            codePoint = 0;
            needed = 0;
            lower = 0x80;
            upper = 0xBF;
            // One U+FFFD stands for the whole broken sequence so far: E2 82 41 gives U+FFFD and
            // then A.
            put(decoded, 0xFFFD);
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        codePoint = (codePoint << 6) | (b & 0x3F);
        if (--needed == 0) {
            put(decoded, codePoint);
            codePoint = 0;
        }
    }
    // A sequence cut off by the end of input gives one U+FFFD.
    if (needed > 0)
        put(decoded, 0xFFFD);

    std::u16string folded;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == u'\r') {
            folded.push_back(u'\n');
            // CR LF gives a single LF; CR CR LF gives two, since only the second CR has an LF
            // after it.
            if (i + 1 < decoded.size() && decoded[i + 1] == u'\n')
                ++i;
        } else {
            folded.push_back(decoded[i]);
        }
    }
    return folded;
}
