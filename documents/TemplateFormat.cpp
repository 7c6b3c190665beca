/*
 * Fills a byte template with one string argument. It scans for each '%' and parses the directive
 * after it with a small cursor over the template. Literal runs are copied and "%%" becomes one
 * percent sign. Each directive is parsed into index, alignment, width, precision and type before
 * any error is raised, so the message can quote it whole. Every append is first checked against
 * the caller's byte bound, and the first one that would pass it gives nullopt.
 */
#include "TemplateFormat.h"

#include "QuilletError.h"

#include <algorithm>
#include <optional>

namespace {

// A width beyond this would only make a template eat memory; no request
// document needs a field this wide, so it is treated as an invalid directive.
constexpr qsizetype kMaxFieldWidth = 1 << 16;

// peek() yields '\0' past the end, which matches no directive character, so a template ending
// mid-directive falls through to the missing-type check.
class DirectiveParser {
public:
    DirectiveParser(QByteArrayView text, qsizetype start) : m_text(text), m_pos(start) {}

    // A number, or "*" (which takes its value from the argument list).
    struct Number {
        bool star = false;
        qsizetype value = 0;
        bool overflow = false;
    };

    // Gives nullopt, position unchanged, when neither '*' nor a digit follows. All digits are
    // consumed even past the bound: "70000" reads as 65536 with overflow set, so the whole number
    // still lands in the quoted directive.
    std::optional<Number> readNumber()
    {
        if (peek() == '*') {
            ++m_pos;
            return Number{true, 0, false};
        }
        if (!isDigit(peek()))
            return std::nullopt;
        Number number;
        while (isDigit(peek())) {
            number.value = number.value * 10 + (m_text[m_pos] - '0');
            if (number.value > kMaxFieldWidth) {
                number.overflow = true;
                number.value = kMaxFieldWidth;
            }
            ++m_pos;
        }
        return number;
    }

    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool atEnd() const { return m_pos >= m_text.size(); }
    void skip() { ++m_pos; }
    qsizetype position() const { return m_pos; }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    QByteArrayView m_text;
    qsizetype m_pos;
};

[[noreturn]] void invalidDirective(QByteArrayView directive)
{
    throw QuilletError(
        QStringLiteral("Format '%1' invalid or incompatible with argument").arg(QString::fromUtf8(directive)));
}

[[noreturn]] void missingArgument(QByteArrayView directive)
{
    throw QuilletError(QStringLiteral("No argument for format '%1'").arg(QString::fromUtf8(directive)));
}

} // namespace

std::optional<QByteArray> formatWithOneString(QByteArrayView templateText, QByteArrayView argument, qsizetype maxBytes)
{
    constexpr qsizetype argumentCount = 1;
    QByteArray out;
    out.reserve(std::min(templateText.size() + argument.size(), maxBytes));
    // Whether `bytes` more still fit; asked before anything is added.
    auto fits = [&](qsizetype bytes) { return bytes <= maxBytes - out.size(); };
    // Only index 0 can fill, and each filled directive moves past it, so a second plain "%s"
    // raises 'No argument'.
    qsizetype nextArgument = 0;
    qsizetype pos = 0;

    while (pos < templateText.size()) {
        const qsizetype percent = templateText.indexOf('%', pos);
        const QByteArrayView literal = templateText.sliced(pos, (percent < 0 ? templateText.size() : percent) - pos);
        if (!fits(literal.size()))
            return std::nullopt;
        out.append(literal);
        if (percent < 0)
            break;

        DirectiveParser parser(templateText, percent + 1);
        // A lone '%' at the end reaches here with peek() giving '\0' and is reported below as the
        // invalid directive "%".
        if (parser.peek() == '%') {
            if (!fits(1))
                return std::nullopt;
            out.append('%');
            pos = percent + 2;
            continue;
        }

        // A "*" or an argument index past the one argument is reported once the
        // whole directive is known, so the message can quote it.
        bool takesStarFromArguments = false;
        bool widthOverflow = false;
        bool leftAlign = false;
        qsizetype width = 0;
        std::optional<qsizetype> precision;

        auto first = parser.readNumber();
        // A leading number followed by ':' is an index from 0: "%0:s" fills, "%1:s" raises 'No
        // argument', as does an overflowing index through argumentCount. Resetting `first` lets a
        // width follow.
        if (first && parser.peek() == ':') {
            parser.skip();
            if (first->star)
                takesStarFromArguments = true;
            else
                nextArgument = first->overflow ? argumentCount : first->value;
            first.reset();
        }
        // '-' is only taken before the width, so "%5-s" ends with '-' as its type and is invalid.
        if (!first && parser.peek() == '-') {
            leftAlign = true;
            parser.skip();
        }
        const auto widthNumber = first ? first : parser.readNumber();
        if (widthNumber) {
            takesStarFromArguments |= widthNumber->star;
            widthOverflow |= widthNumber->overflow;
            width = widthNumber->value;
        }
        if (parser.peek() == '.') {
            parser.skip();
            const auto precisionNumber = parser.readNumber();
            // A '.' with no number, as in "%.s", means precision 0 and so an empty value.
            precision = 0;
            if (precisionNumber) {
                takesStarFromArguments |= precisionNumber->star;
                precision = precisionNumber->value;
            }
        }

        const bool hasType = !parser.atEnd();
        const char type = parser.peek();
        if (hasType)
            parser.skip();
        const QByteArrayView directive = templateText.sliced(percent, parser.position() - percent);

        // This order decides the message: "%d" after the argument is used raises 'No argument',
        // not 'invalid'.
        if (!hasType || widthOverflow)
            invalidDirective(directive);
        // A "*" consumes the next argument as a number; the one argument is text.
        if (takesStarFromArguments) {
            if (nextArgument >= argumentCount)
                missingArgument(directive);
            invalidDirective(directive);
        }
        if (nextArgument >= argumentCount)
            missingArgument(directive);
        if (type != 's' && type != 'S')
            invalidDirective(directive);

        QByteArrayView value = argument;
        if (precision && *precision < value.size())
            value = value.first(*precision);
        // Example: "%-5.2s" with "abc" cuts the value to "ab", adds 3 spaces after it and gives
        // "ab   ".
        const qsizetype fill = std::max<qsizetype>(width - value.size(), 0);
        if (!fits(value.size() + fill))
            return std::nullopt;
        if (!leftAlign)
            out.append(fill, ' ');
        out.append(value);
        if (leftAlign)
            out.append(fill, ' ');
        ++nextArgument;
        pos = parser.position();
    }
    return out;
}
