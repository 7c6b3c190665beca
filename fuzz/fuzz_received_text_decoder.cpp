// The pane's decoder: decoding the stream piece by piece must give the same text
// as decoding it at once, and both must match a plain byte-at-a-time UTF-8
// decoder written from the WHATWG algorithm (one U+FFFD per maximal invalid
// subpart) followed by line-break folding (CR LF and lone CR become LF). The
// stream that makes received text ready for the pane must give that text too,
// its line breaks counted and cut into paragraphs within their bound.
#include "SplitInput.h"

#include "LineCut.h"
#include "ReceivedTextDecoder.h"
#include "ReceivedTextStream.h"
#include "ReferenceUtf8Decoder.h"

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
    if (std::u16string_view(reinterpret_cast<const char16_t *>(whole.utf16()), std::size_t(whole.size())) != expected)
        fail("the decoder differs from the reference decoder");

    ReceivedTextStream stream;
    ReceivedText made;
    for (const std::string_view piece : input.pieces) {
        stream.append(view(piece));
        made.append(stream.take());
    }
    stream.finish();
    made.append(stream.take());
    if (made.size() != whole.size())
        fail("the stream made a text of another length");
    qsizetype at = 0;
    for (const ReceivedText::Piece &piece : made.pieces()) {
        qsizetype breaks = 0;
        qsizetype covered = 0;
        for (qsizetype i = 0; i < piece.length; ++i) {
            const char16_t c = piece.wide ? piece.wideText()[i] : char16_t(piece.narrowText()[i]);
            if (c != whole[at + i].unicode())
                fail("the stream made other text than the decoder");
            breaks += c == u'\n';
        }
        for (const ReceivedParagraph &paragraph : piece.paragraphs) {
            if (paragraph.length > LineCut::kMaxLength)
                fail("a paragraph is longer than its bound");
            covered += paragraph.length;
        }
        if (breaks != piece.lineBreaks || covered != piece.length)
            fail("a piece's line breaks or paragraphs do not add up");
        at += piece.length;
    }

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
