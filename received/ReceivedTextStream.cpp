#include "ReceivedTextStream.h"

#include "HugePageReserve.h"
#include "LineCut.h"
#include "ReceivedTextDecoding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string.h> // memrchr

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using LineCut::kMaxLength;

// The line breaks a run of plain text held, and where the last one stood.
struct LineBreaks {
    qsizetype count = 0;
    qsizetype last = -1; // counted from the run's start
};

int bitCount(unsigned bits)
{
    // std::popcount is a library call on the baseline x86-64 the build targets.
    int count = 0;
    for (; bits != 0; bits &= bits - 1)
        ++count;
    return count;
}

// Copies the run of ASCII bytes other than CR at the start of [p, end) to
// `out` (Latin-1 bytes or UTF-16 units), noting its LFs in `lineBreaks`, and
// returns its length: the decoding, the plain-text check, the copy and the
// count in one pass. The vector path stores whole blocks of sixteen, which
// [p, end) holds, and may write past the run, never past out + (end - p).
template <typename Unit>
std::size_t copyPlainCounting(const unsigned char *p, const unsigned char *end, Unit *out, LineBreaks &lineBreaks)
{
    const auto length = std::size_t(end - p);
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i carriageReturns = _mm_set1_epi8('\r');
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    // Each byte of `counted` counts the LFs in its column, for up to 255 blocks.
    __m128i counted = zero;
    int blocks = 0;
    auto addCounted = [&] {
        const __m128i sums = _mm_sad_epu8(counted, zero);
        lineBreaks.count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        counted = zero;
        blocks = 0;
    };
    while (length - done >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done));
        // High bit set for bytes >= 0x80 and for CR.
        const auto stops = unsigned(_mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, carriageReturns))));
        const __m128i feedBytes = _mm_cmpeq_epi8(bytes, lineFeeds);
        auto feeds = unsigned(_mm_movemask_epi8(feedBytes));
        if constexpr (sizeof(Unit) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done + 8), _mm_unpackhi_epi8(bytes, zero));
        }
        if (stops != 0) {
            const int run = std::countr_zero(stops);
            feeds &= (1u << run) - 1;
            lineBreaks.count += bitCount(feeds);
            if (feeds != 0)
                lineBreaks.last = qsizetype(done) + 31 - std::countl_zero(feeds);
            addCounted();
            return done + std::size_t(run);
        }
        if (feeds != 0) {
            lineBreaks.last = qsizetype(done) + 31 - std::countl_zero(feeds);
            counted = _mm_sub_epi8(counted, feedBytes);
            if (++blocks == 255)
                addCounted();
        }
        done += 16;
    }
    addCounted();
#endif
    for (; done < length && p[done] < 0x80 && p[done] != '\r'; ++done) {
        if (p[done] == '\n') {
            ++lineBreaks.count;
            lineBreaks.last = qsizetype(done);
        }
        out[done] = Unit(p[done]);
    }
    return done;
}

} // namespace

struct ReceivedTextStream::Writer {
    ReceivedTextStream &stream;
    std::size_t plain(const unsigned char *p, const unsigned char *end) { return stream.plain(p, end); }
    void put(char32_t character) { stream.put(character); }
};

ReceivedTextStream::ReceivedTextStream() = default;
ReceivedTextStream::~ReceivedTextStream() = default;

namespace {
thread_local qint64 decodedOnThisThread = 0;
} // namespace

void ReceivedTextStream::append(QByteArrayView bytes)
{
    decodedOnThisThread += bytes.size();
    Writer writer{*this};
    m_decoder.decodeWith(bytes, writer);
}

qint64 ReceivedTextStream::bytesDecodedOnThisThread()
{
    return decodedOnThisThread;
}

void ReceivedTextStream::finish()
{
    if (m_decoder.finishCharacter())
        put(ReceivedTextDecoding::kReplacement);
}

void ReceivedTextStream::reset()
{
    m_decoder.reset();
    m_storage.reset();
    m_narrow = nullptr;
    m_wide = nullptr;
    m_capacity = m_written = m_taken = 0;
    m_lastLineBreak = -1;
    m_cut.clear();
    m_openStart = m_openLineBreaks = m_cutAt = 0;
    m_finished = ReceivedText();
    m_produced = 0;
}

std::size_t ReceivedTextStream::plain(const unsigned char *p, const unsigned char *end)
{
    makeRoom(1, false);
    const qsizetype room = std::min(m_capacity, m_cutAt) - m_written;
    end = std::min(end, p + room);
    LineBreaks lineBreaks;
    const std::size_t taken = m_wide ? copyPlainCounting(p, end, m_wide + m_written, lineBreaks)
                                     : copyPlainCounting(p, end, m_narrow + m_written, lineBreaks);
    m_openLineBreaks += lineBreaks.count;
    if (lineBreaks.last >= 0)
        m_lastLineBreak = m_written + lineBreaks.last;
    m_written += qsizetype(taken);
    return taken;
}

void ReceivedTextStream::put(char32_t character)
{
    const bool beyondLatin1 = character > 0xFF;
    // The first character beyond Latin-1 ends a chunk of single bytes.
    if (beyondLatin1 && m_storage && !m_wide)
        finishChunk();
    const qsizetype units = character >= 0x10000 ? 2 : 1;
    makeRoom(units, beyondLatin1);
    if (m_wide) {
        if (units == 2) {
            m_wide[m_written++] = char16_t(0xD800 + ((character - 0x10000) >> 10));
            m_wide[m_written++] = char16_t(0xDC00 + ((character - 0x10000) & 0x3FF));
        } else {
            m_wide[m_written++] = char16_t(character);
        }
    } else {
        m_narrow[m_written++] = static_cast<unsigned char>(character);
    }
    if (character == U'\n') {
        ++m_openLineBreaks;
        m_lastLineBreak = m_written - 1;
    }
}

void ReceivedTextStream::makeRoom(qsizetype units, bool wide)
{
    while (m_storage && m_written + units > m_cutAt)
        cutParagraph();
    if (m_storage && m_written + units > m_capacity)
        finishChunk();
    if (!m_storage)
        startChunk(wide);
}

void ReceivedTextStream::startChunk(bool wide)
{
    // A chunk of Latin-1 is one huge page from the reserve, its memory touched
    // ahead on a thread of the reserve's: the thread that receives never waits
    // for the kernel to hand it fresh pages.
    m_capacity = !wide || m_produced >= kSmallChunksUpTo ? kLargeChunkCharacters : kChunkCharacters;
    const std::size_t bytes = std::size_t(m_capacity) * (wide ? sizeof(char16_t) : 1);
    m_storage = bytes == HugePageBuffer::kHugePage ? HugePageReserve::take() : std::make_shared<HugePageBuffer>(bytes);
    m_narrow = wide ? nullptr : m_storage->as<unsigned char>();
    m_wide = wide ? m_storage->as<char16_t>() : nullptr;
    m_written = m_taken = 0;
    m_lastLineBreak = -1;
    m_cut.clear();
    m_openStart = m_openLineBreaks = 0;
    // Cut only once the characters just past the bound are in as well: the
    // cut looks at them.
    m_cutAt = kMaxLength + LineCut::kLookAhead;
}

void ReceivedTextStream::finishChunk()
{
    if (!m_storage)
        return;
    m_finished.append(pieceSinceTaken());
    m_produced += m_written;
    m_storage.reset();
    m_narrow = nullptr;
    m_wide = nullptr;
    m_capacity = m_written = m_taken = 0;
}

qsizetype ReceivedTextStream::lineBreaksIn(qsizetype from, qsizetype to) const
{
    qsizetype count = 0;
    for (qsizetype i = from; i < to; ++i)
        count += (m_wide ? m_wide[i] : m_narrow[i]) == u'\n';
    return count;
}

qsizetype ReceivedTextStream::lastLineBreakIn(qsizetype from, qsizetype to) const
{
    if (from >= to)
        return -1;
    // The pass that wrote the text noted its last LF: mostly that answers it.
    if (m_lastLineBreak < to)
        return m_lastLineBreak >= from ? m_lastLineBreak : -1;
    if (m_narrow) {
        const void *found = memrchr(m_narrow + from, '\n', std::size_t(to - from));
        return found ? static_cast<const unsigned char *>(found) - m_narrow : -1;
    }
    for (qsizetype i = to; i > from; --i) {
        if (m_wide[i - 1] == u'\n')
            return i - 1;
    }
    return -1;
}

void ReceivedTextStream::cutParagraph()
{
    // The open paragraph holds more than a paragraph may. It is cut by the
    // pane's rule, though never before what was given out already: that is
    // the reader's now, as part of the paragraph.
    const qsizetype limit = m_openStart + kMaxLength;
    const qsizetype earliest = std::max(m_openStart, m_taken);
    qsizetype cut;
    if (const qsizetype lineBreak = lastLineBreakIn(earliest, limit); lineBreak >= 0) {
        cut = lineBreak + 1;
    } else {
        const LineCut::Window window = LineCut::windowFor(m_openStart, m_written);
        const qsizetype length = window.to - window.from;
        if (m_wide) {
            cut = LineCut::cut(m_openStart, QStringView(m_wide + window.from, length), earliest);
        } else {
            const QLatin1StringView latin1(reinterpret_cast<const char *>(m_narrow + window.from), length);
            cut = LineCut::cut(m_openStart, latin1, earliest);
        }
    }
    // No LF lies between the cut and the bound: the rule chose the last one.
    const qsizetype after = lineBreaksIn(std::max(cut, limit), m_written);
    ReceivedParagraph paragraph;
    paragraph.length = quint32(cut - earliest);
    paragraph.endsWithBreak = cut > earliest && (m_wide ? m_wide[cut - 1] : m_narrow[cut - 1]) == u'\n';
    paragraph.breaks = quint32(m_openLineBreaks - after - (paragraph.endsWithBreak ? 1 : 0));
    m_cut.push_back(paragraph);
    m_openStart = cut;
    m_openLineBreaks = after;
    m_cutAt = cut + kMaxLength + LineCut::kLookAhead;
}

void ReceivedTextStream::cutTooLongParagraphs()
{
    while (m_written - m_openStart > kMaxLength)
        cutParagraph();
}

ReceivedText::Piece ReceivedTextStream::pieceSinceTaken()
{
    // What is given out ends no paragraph longer than the bound.
    cutTooLongParagraphs();
    ReceivedText::Piece piece;
    piece.storage = m_storage;
    piece.offset = m_taken;
    piece.length = m_written - m_taken;
    piece.wide = m_wide != nullptr;
    piece.paragraphs = std::move(m_cut);
    m_cut.clear();
    const qsizetype openFrom = std::max(m_openStart, m_taken);
    ReceivedParagraph open;
    open.length = quint32(m_written - openFrom);
    open.endsWithBreak = m_written > openFrom && (m_wide ? m_wide[m_written - 1] : m_narrow[m_written - 1]) == u'\n';
    open.breaks = quint32(m_openLineBreaks - (open.endsWithBreak ? 1 : 0));
    if (open.length > 0 || piece.paragraphs.empty())
        piece.paragraphs.push_back(open);
    for (const ReceivedParagraph &paragraph : piece.paragraphs)
        piece.lineBreaks += paragraph.breaks + (paragraph.endsWithBreak ? 1 : 0);
    m_taken = m_written;
    m_openLineBreaks = 0;
    return piece;
}

ReceivedText ReceivedTextStream::take()
{
    if (m_storage && m_written > m_taken)
        m_finished.append(pieceSinceTaken());
    ReceivedText taken = std::move(m_finished);
    m_finished = ReceivedText();
    return taken;
}
