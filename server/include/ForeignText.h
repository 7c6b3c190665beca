// Requests in UTF-16 or UTF-32, which this server does not read: recognised
// where a request would begin, by a byte-order mark or by the zero bytes of
// their markup, and decoded to UTF-8 one character at a time, so that such a
// request can still be followed to its end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ForeignText {

struct Encoding {
    const char *name; // "UTF-16LE"
    std::size_t unitBytes;
    bool bigEndian;
};

struct Recognised {
    enum class Result {
        No,        // the bytes are not UTF-16 or UTF-32 markup
        NeedBytes, // too few bytes to tell
        Yes
    };
    Result result = Result::No;
    Encoding encoding{};
    std::size_t markBytes = 0; // the byte-order mark, 0 without one
};

// What the text at the start of `bytes`, where a request would begin, is
// written in: UTF-16 or UTF-32 when it begins with their byte-order mark, or
// with '<' or white space in one of them.
Recognised recognise(std::string_view bytes);

// Decodes the character at the start of `bytes` into `character`; returns the
// bytes it takes, 0 when more are needed. What is no character (a lone
// surrogate, a value past U+10FFFF) becomes U+FFFD.
std::size_t decode(const Encoding &encoding, std::string_view bytes, char32_t &character);

void appendUtf8(std::string &text, char32_t character);

} // namespace ForeignText
