// The client-properties template filler: any template with any argument either
// fills, stops at its bound or raises QuilletError; any other exception, a crash
// or a leak is a fault.
//
//   byte 0       length n of the argument (cut to what there is)
//   bytes 1..n   the argument
//   the rest     the template
#include "TemplateFormat.h"

#include "QuilletError.h"
#include "RequestDocuments.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_template_format: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(data);
    const qsizetype argumentLength = std::min<qsizetype>(data[0], qsizetype(size) - 1);
    const QByteArrayView argument(bytes + 1, argumentLength);
    const QByteArrayView templateText(bytes + 1 + argumentLength, qsizetype(size) - 1 - argumentLength);

    // Filled under the document bound, and again under half of what that
    // gave: under a bound the result is the same text or nothing at all.
    std::optional<QByteArray> whole;
    QString wholeError;
    try {
        whole = formatWithOneString(templateText, argument, kMaxRequestDocumentBytes);
        if (whole) {
            const QByteArray &filled = *whole;
            if (!templateText.contains('%') && filled != templateText)
                fail("a template without directives was not copied as it is");
            // Each directive ("%s" at least two bytes) adds at most the widest
            // field or the argument; "%%" only shrinks.
            const qsizetype directives = templateText.count('%');
            if (filled.size() > templateText.size() + directives * std::max<qsizetype>(argument.size(), 1 << 16))
                fail("the filled template is longer than its directives allow");
            // Only one argument: a second directive for it cannot fill.
            if (templateText.count("%s") >= 2 && !templateText.contains("%%") && !templateText.contains(':'))
                fail("two plain %s directives were filled with one argument");
        }
    } catch (const QuilletError &error) {
        if (error.text().isEmpty())
            fail("QuilletError without text");
        wholeError = error.text();
    }
    const qsizetype bound = (whole ? whole->size() : templateText.size()) / 2;
    try {
        const std::optional<QByteArray> bounded = formatWithOneString(templateText, argument, bound);
        if (bounded && (bounded->size() > bound || bounded != whole))
            fail("a bounded fill differs from the whole one or is longer than its bound");
        if (!bounded && whole && whole->size() <= bound)
            fail("a fill within its bound was given up");
    } catch (const QuilletError &error) {
        if (error.text() != wholeError)
            fail("a bounded fill raised what the whole one did not");
    }
    return 0;
}
