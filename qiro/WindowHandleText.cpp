/*
 * Parses a window handle one character at a time and gives no value at the first character that
 * does not fit.
 */
#include "WindowHandleText.h"

namespace {

// Returns -1 for anything that is not a digit in the base, which the caller treats as rejection;
// letters count only in base 16.
int digitValue(QChar character, int base)
{
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (base == 16) {
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<qint32> windowHandleFromText(QStringView text)
{
    qsizetype at = 0;
    const qsizetype size = text.size();
    while (at < size && text[at] == u' ')
        ++at;

    bool negative = false;
    if (at < size && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }

    int base = 10;
    if (at < size && text[at] == u'$') {
        base = 16;
        ++at;
    } else if (at + 1 < size && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X')) {
        base = 16;
        at += 2;
    }
    // Text that is empty or holds only spaces, a sign or a prefix, such as "-" or "0x", has no
    // digits and gives no value.
    if (at == size)
        return std::nullopt;

    // The magnitude is checked after every digit, so leading zeros cost nothing and
    // a long number can never wrap around.
    const qint64 largestMagnitude = negative ? qint64(1) << 31 : (qint64(1) << 31) - 1;
    qint64 magnitude = 0;
    for (; at < size; ++at) {
        const int digit = digitValue(text[at], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > largestMagnitude)
            return std::nullopt;
    }
    // A negative value may reach 2^31, so "-0x80000000" gives -2147483648, while "2147483648" is
    // rejected in the loop.
    return qint32(negative ? -magnitude : magnitude);
}
