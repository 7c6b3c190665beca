// The pane's decoder: decoding the stream piece by piece must give the same text
// as decoding it at once, and both must match a plain byte-at-a-time UTF-8
// decoder written from the WHATWG algorithm (one U+FFFD per maximal invalid
// subpart) followed by line-break folding (CR LF and lone CR become LF).
#include "SplitInput.h"

#include "ui/pane/ReceivedTextDecoder.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_received_text_decoder: %s\n", what);
    std::abort();
}

void put(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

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
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                codePoint = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                codePoint = b & 0x07;
            } else {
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
    if (needed > 0)
        put(decoded, 0xFFFD);

    std::u16string folded;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] == u'\r') {
            folded.push_back(u'\n');
            if (i + 1 < decoded.size() && decoded[i + 1] == u'\n')
                ++i;
        } else {
            folded.push_back(decoded[i]);
        }
    }
    return folded;
}

QByteArrayView view(std::string_view bytes)
{
    return QByteArrayView(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::SplitInput input = fuzz::splitInput(data, size);

    ReceivedTextDecoder decoder;
    QString whole = decoder.decode(view(input.stream));
    whole += decoder.finish();

    // The same decoder, after finish(), must be ready for a new stream.
    QString pieces;
    for (const std::string_view piece : input.pieces)
        pieces += decoder.decode(view(piece));
    pieces += decoder.finish();

    if (pieces != whole)
        fail("pieces decode differently from the whole");
    const std::u16string expected = referenceDecode(input.stream);
    if (std::u16string_view(reinterpret_cast<const char16_t *>(whole.utf16()), std::size_t(whole.size()))
        != expected)
        fail("the decoder differs from the reference decoder");

    // reset() forgets a held partial character and a pending CR.
    if (!input.stream.empty()) {
        decoder.decode(view(input.stream));
        decoder.reset();
        if (!decoder.finish().isEmpty())
            fail("finish() after reset() gave text");
        if (decoder.decode("\n") != QStringLiteral("\n"))
            fail("a CR before reset() swallowed the next LF");
    }
    return 0;
}
