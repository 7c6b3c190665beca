/*
 * Recognises UTF-16 and UTF-32 input from its first bytes and turns it into UTF-8 one character at
 * a time. recognise looks at up to four bytes and names the encoding and how many byte order mark
 * bytes to skip, or asks for more bytes. decode reads one character in that encoding and reports
 * how many bytes it used, 0 when the bytes end too soon; appendUtf8 writes the character out.
 */
#include "ForeignText.h"

namespace ForeignText {

namespace {

// Each encoding: its name, bytes per code unit, and whether the high byte comes first.
constexpr Encoding kUtf16Le{"UTF-16LE", 2, false};
constexpr Encoding kUtf16Be{"UTF-16BE", 2, true};
constexpr Encoding kUtf32Le{"UTF-32LE", 4, false};
constexpr Encoding kUtf32Be{"UTF-32BE", 4, true};

constexpr char32_t kReplacement = 0xfffd;

unsigned char byteAt(std::string_view bytes, std::size_t index)
{
    return static_cast<unsigned char>(bytes[index]);
}

// The ASCII bytes a document may start with: '<' or white space.
bool beginsMarkup(unsigned char c)
{
    return c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

Recognised yes(const Encoding &encoding, std::size_t markBytes)
{
    return {Recognised::Result::Yes, encoding, markBytes};
}

constexpr Recognised kNo{};
constexpr Recognised kNeedBytes{Recognised::Result::NeedBytes, {}, 0};

// One code unit of `unitBytes` bytes at the start of `bytes`.
char32_t unitAt(std::string_view bytes, std::size_t unitBytes, bool bigEndian)
{
    char32_t unit = 0;
    for (std::size_t i = 0; i < unitBytes; ++i) {
        const std::size_t index = bigEndian ? i : unitBytes - 1 - i;
        unit = (unit << 8) | byteAt(bytes, index);
    }
    return unit;
}

} // namespace

Recognised recognise(std::string_view bytes)
{
    // The byte-order marks 00 00 FE FF and FF FE 00 00 mark UTF-32; FE FF and
    // FF FE alone UTF-16. Without a mark, the first two characters of markup
    // (ASCII) show the encoding in where their zero bytes fall; one zero byte
    // alone could be a stray one before UTF-8.
    const std::size_t size = bytes.size();
    if (size < 2)
        return kNeedBytes;
    const unsigned char b0 = byteAt(bytes, 0);
    const unsigned char b1 = byteAt(bytes, 1);
    if (b0 == 0xfe)
        return b1 == 0xff ? yes(kUtf16Be, 2) : kNo;
    if (b0 == 0xff && b1 != 0xfe)
        return kNo;
    // Past here the first byte is FF (followed by FE), a zero, or markup followed by a zero;
    // anything else is neither UTF-16 nor UTF-32.
    if (b0 != 0xff && b0 != 0 && !(beginsMarkup(b0) && b1 == 0))
        return kNo;
    if (size < 4)
        return kNeedBytes;
    const unsigned char b2 = byteAt(bytes, 2);
    const unsigned char b3 = byteAt(bytes, 3);
    // FF FE 00 00 is the UTF-32LE mark; FF FE followed by anything else is the UTF-16LE mark.
    if (b0 == 0xff)
        return b2 == 0 && b3 == 0 ? yes(kUtf32Le, 4) : yes(kUtf16Le, 2);
    if (b0 == 0 && b1 == 0) {
        if (b2 == 0xfe && b3 == 0xff)
            return yes(kUtf32Be, 4);
        return b2 == 0 && beginsMarkup(b3) ? yes(kUtf32Be, 0) : kNo;
    }
    // This matches 00 3C 00 3F, which is '<?' in UTF-16BE.
    if (b0 == 0)
        return beginsMarkup(b1) && b2 == 0 && b3 != 0 ? yes(kUtf16Be, 0) : kNo;
    // '<' followed by 00 00 00 reads as UTF-32LE; '<' 00 '?' 00 reads as UTF-16LE.
    if (b2 == 0 && b3 == 0)
        return yes(kUtf32Le, 0);
    return b2 != 0 && b3 == 0 ? yes(kUtf16Le, 0) : kNo;
}

std::size_t decode(const Encoding &encoding, std::string_view bytes, char32_t &character)
{
    const std::size_t unitBytes = encoding.unitBytes;
    if (bytes.size() < unitBytes)
        return 0;
    const char32_t unit = unitAt(bytes, unitBytes, encoding.bigEndian);
    if (unitBytes == 4) {
        // UTF-32 units above U+10FFFF or in the surrogate range become U+FFFD and still use four
        // bytes.
        character = unit > 0x10ffff || (unit >= 0xd800 && unit <= 0xdfff) ? kReplacement : unit;
        return 4;
    }
    if (unit < 0xd800 || unit > 0xdfff) {
        character = unit;
        return 2;
    }
    if (unit >= 0xdc00) { // a low surrogate with no high one before it
        character = kReplacement;
        return 2;
    }
    // A high surrogate needs the unit after it; 0 asks for more bytes.
    if (bytes.size() < 4)
        return 0;
    const char32_t low = unitAt(bytes.substr(2), 2, encoding.bigEndian);
    // An unpaired high surrogate is replaced and only its two bytes are used, so the unit after it
    // is read on its own.
    if (low < 0xdc00 || low > 0xdfff) {
        character = kReplacement;
        return 2;
    }
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    character = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
    return 4;
}

void appendUtf8(std::string &text, char32_t character)
{
    // U+00E9 becomes C3 A9; U+1F600 becomes F0 9F 98 80.
    if (character < 0x80) {
        text += char(character);
    } else if (character < 0x800) {
        text += char(0xc0 | (character >> 6));
        text += char(0x80 | (character & 0x3f));
    } else if (character < 0x10000) {
        text += char(0xe0 | (character >> 12));
        text += char(0x80 | ((character >> 6) & 0x3f));
        text += char(0x80 | (character & 0x3f));
    } else {
        text += char(0xf0 | (character >> 18));
        text += char(0x80 | ((character >> 12) & 0x3f));
        text += char(0x80 | ((character >> 6) & 0x3f));
        text += char(0x80 | (character & 0x3f));
    }
}

} // namespace ForeignText
