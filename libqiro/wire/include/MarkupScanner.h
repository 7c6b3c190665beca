// Follows the markup structure of XML text: tags, quotes in them, comments,
// CDATA sections, processing instructions and a DOCTYPE with its internal
// subset, by structure only, never parsing. The wire cutter finds documents in
// a stream with it; the replies' outline finds elements in a reply with it,
// in the bytes as they arrive and in the pane's text.
//
// It reads bytes (UTF-8, whose markup characters are ASCII) or UTF-16 units,
// one buffer after another, however the text is cut, each unit once. It never
// recurses and holds no text. Plain C++: the client library has no Qt.
//
// The sink is told, by position in the scanned sequence:
//   text(from, to)                          character data or space [from, to)
//   markupOpens(pos)                        a '<' in text or in the DTD subset
//   strayOpen(pos)                          the unit after a '<' that begins
//                                           no markup (looked at again as text)
//   startTagBegins(pos)                     '<' of a start tag
//   attributeValueBegins(pos)               an attribute value's opening quote
//   startTagEnds(pos, selfClosing)          the start tag's '>'
//   endTagBegins(pos), endTagEnds(pos)      '<' and '>' of an end tag
//   itemBegins(pos), itemEnds(pos)          '<' and last '>' of a comment, PI,
//                                           CDATA section or DOCTYPE
//   declarationBegins()                     "<?xml " was read, in text or in the DTD
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qiro::wire {

// A sink that takes no notice of anything: sinks derive from it and declare
// the events they want.
struct MarkupEvents {
    void text(std::int64_t, std::int64_t) {}
    void markupOpens(std::int64_t) {}
    void strayOpen(std::int64_t) {}
    void startTagBegins(std::int64_t) {}
    void attributeValueBegins(std::int64_t) {}
    void startTagEnds(std::int64_t, bool) {}
    void endTagBegins(std::int64_t) {}
    void endTagEnds(std::int64_t) {}
    void itemBegins(std::int64_t) {}
    void itemEnds(std::int64_t) {}
    void declarationBegins() {}
};

class MarkupScanner {
public:
    // Where a construct that is still open began, for one that may be long.
    bool insideMarkup() const { return m_state != State::Text; }
    std::int64_t markupBegin() const { return m_markupBegin; }
    // Whether the markup being read may still turn out to be an XML declaration.
    bool mayBeginDeclaration() const
    {
        return m_state == State::Open || m_state == State::SubsetOpen || m_state == State::PiTarget;
    }

    // Continues in character data (at a position known to lie between markup).
    void resumeInText() { m_state = State::Text; }
    // The DOCTYPE's subset is over: what was begun in it ends in text.
    void leaveSubset() { m_inSubset = false; }

    // Scans [data, data + size), which begins at position `base`, telling `sink`.
    template <typename Sink, typename Unit>
    void scan(Sink &sink, const Unit *data, std::int64_t size, std::int64_t base);

private:
    enum class State : std::uint8_t {
        Text,
        Open,          // after '<'
        PiTarget,      // after "<?", matching the target against "xml"
        Pi,            // inside "<? ... ?>"
        PiQuestion,    // inside a PI, after '?'
        Bang,          // after "<!"
        BangDash,      // after "<!-"
        Comment,       // inside "<!-- ... -->"
        CommentDash,   // inside a comment, after one '-'
        CommentDashes, // inside a comment, after two or more '-'
        Cdata,         // inside "<![ ... ]]>"
        CdataBracket,
        CdataBrackets,
        Declaration, // inside "<!DOCTYPE ... >", outside the internal subset
        Subset,      // inside the internal subset "[ ... ]"
        SubsetOpen,  // in the subset, after '<'
        SubsetBang,
        SubsetBangDash,
        SubsetMarkup, // in the subset, inside "<!ENTITY ... >" and the like
        Quoted,       // inside a quoted literal or attribute value
        StartTag,     // inside a start tag, outside attribute values
        EndTag
    };

    static bool isNameStart(std::uint32_t c)
    {
        const std::uint32_t lower = c | 0x20;
        return (lower >= 'a' && lower <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }

    // The first of `a`, `b` or `c` in [from, size), or size. Most runs are a
    // few units long: an inline look at the first of them beats a call to
    // memchr, which is quicker over long ones.
    template <typename Unit>
    static std::int64_t findAny(const Unit *data, std::int64_t from, std::int64_t size, char a, char b, char c)
    {
        std::int64_t at = from;
#if defined(__SSE2__)
        if constexpr (sizeof(Unit) == 1) {
            const __m128i va = _mm_set1_epi8(a);
            const __m128i vb = _mm_set1_epi8(b);
            const __m128i vc = _mm_set1_epi8(c);
            for (int block = 0; at + 16 <= size; at += 16, ++block) {
                if (block == 2 && a == b && b == c) {
                    const void *hit = std::memchr(data + at, a, std::size_t(size - at));
                    return hit ? static_cast<const Unit *>(hit) - data : size;
                }
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
                const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(units, va), _mm_cmpeq_epi8(units, vb)),
                                                  _mm_cmpeq_epi8(units, vc));
                if (const int mask = _mm_movemask_epi8(hits))
                    return at + std::countr_zero(unsigned(mask));
            }
        } else if constexpr (sizeof(Unit) == 2) {
            const __m128i va = _mm_set1_epi16(a);
            const __m128i vb = _mm_set1_epi16(b);
            const __m128i vc = _mm_set1_epi16(c);
            for (; at + 8 <= size; at += 8) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
                const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, va), _mm_cmpeq_epi16(units, vb)),
                                                  _mm_cmpeq_epi16(units, vc));
                if (const int mask = _mm_movemask_epi8(hits))
                    return at + std::countr_zero(unsigned(mask)) / 2;
            }
        }
#endif
        for (; at < size; ++at) {
            const Unit u = data[at];
            if (u == Unit(a) || u == Unit(b) || u == Unit(c))
                return at;
        }
        return size;
    }

    template <typename Unit>
    static std::int64_t find(const Unit *data, std::int64_t from, std::int64_t size, char wanted)
    {
        return findAny(data, from, size, wanted, wanted, wanted);
    }

    template <typename Sink> void itemEnded(Sink &sink, std::int64_t at)
    {
        if (m_inSubset) {
            m_state = State::Subset;
        } else {
            m_state = State::Text;
            sink.itemEnds(at);
        }
    }

    static constexpr char kDeclarationTarget[] = "xml";

    State m_state = State::Text;
    std::uint8_t m_targetMatched = 0;
    State m_quoteReturn = State::Text;
    char m_quote = '"';
    bool m_inSubset = false;
    std::uint32_t m_last = 0; // the last unit of the buffer before
    std::int64_t m_markupBegin = 0;
};

template <typename Sink, typename Unit>
void MarkupScanner::scan(Sink &sink, const Unit *data, std::int64_t size, std::int64_t base)
{
    std::int64_t pos = 0;
    // Each case consumes what it can; one that leaves `pos` as it was has
    // switched state so that the same unit is looked at again.
    while (pos < size) {
        const std::uint32_t c = data[pos];
        switch (m_state) {
        case State::Text: {
            const std::int64_t lt = find(data, pos, size, '<');
            if (lt > pos)
                sink.text(base + pos, base + lt);
            pos = lt;
            if (pos < size) {
                m_markupBegin = base + pos;
                m_state = State::Open;
                sink.markupOpens(m_markupBegin);
                ++pos;
            }
            break;
        }
        case State::Open:
            if (c == '?') {
                sink.itemBegins(m_markupBegin);
                m_state = State::PiTarget;
                m_targetMatched = 0;
                ++pos;
            } else if (c == '!') {
                sink.itemBegins(m_markupBegin);
                m_state = State::Bang;
                ++pos;
            } else if (c == '/') {
                sink.endTagBegins(m_markupBegin);
                m_state = State::EndTag;
                ++pos;
            } else if (isNameStart(c)) {
                sink.startTagBegins(m_markupBegin);
                m_state = State::StartTag;
                ++pos;
            } else {
                m_state = State::Text; // a stray '<'
                sink.strayOpen(base + pos);
            }
            break;

        case State::PiTarget:
            if (m_targetMatched < 3 && c == std::uint32_t(kDeclarationTarget[m_targetMatched])) {
                ++m_targetMatched;
                ++pos;
            } else if (m_targetMatched == 3 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
                m_state = State::Pi;
                sink.declarationBegins();
                ++pos;
            } else {
                m_state = State::Pi;
            }
            break;

        case State::Pi:
            pos = find(data, pos, size, '?');
            if (pos < size) {
                m_state = State::PiQuestion;
                ++pos;
            }
            break;
        case State::PiQuestion:
            if (c == '>')
                itemEnded(sink, base + pos);
            else if (c != '?')
                m_state = State::Pi;
            ++pos;
            break;

        case State::Bang:
            if (c == '-') {
                m_state = State::BangDash;
                ++pos;
            } else if (c == '[') {
                m_state = State::Cdata;
                ++pos;
            } else {
                m_state = State::Declaration;
            }
            break;
        case State::BangDash:
            if (c == '-') {
                m_state = State::Comment;
                ++pos;
            } else {
                m_state = State::Declaration;
            }
            break;
        case State::Comment:
            pos = find(data, pos, size, '-');
            if (pos < size) {
                m_state = State::CommentDash;
                ++pos;
            }
            break;
        case State::CommentDash:
            m_state = c == '-' ? State::CommentDashes : State::Comment;
            ++pos;
            break;
        case State::CommentDashes:
            if (c == '>')
                itemEnded(sink, base + pos);
            else if (c != '-')
                m_state = State::Comment;
            ++pos;
            break;

        case State::Cdata:
            pos = find(data, pos, size, ']');
            if (pos < size) {
                m_state = State::CdataBracket;
                ++pos;
            }
            break;
        case State::CdataBracket:
            m_state = c == ']' ? State::CdataBrackets : State::Cdata;
            ++pos;
            break;
        case State::CdataBrackets:
            if (c == '>')
                itemEnded(sink, base + pos);
            else if (c != ']')
                m_state = State::Cdata;
            ++pos;
            break;

        case State::Declaration:
            for (; pos < size && m_state == State::Declaration; ++pos) {
                const std::uint32_t d = data[pos];
                if (d == '"' || d == '\'') {
                    m_quote = char(d);
                    m_quoteReturn = State::Declaration;
                    m_state = State::Quoted;
                } else if (d == '[') {
                    m_inSubset = true;
                    m_state = State::Subset;
                } else if (d == '>') {
                    m_state = State::Text;
                    sink.itemEnds(base + pos);
                }
            }
            break;
        case State::Subset:
            for (; pos < size && m_state == State::Subset; ++pos) {
                const std::uint32_t d = data[pos];
                if (d == '<') {
                    m_state = State::SubsetOpen;
                    sink.markupOpens(base + pos);
                } else if (d == ']') {
                    m_inSubset = false;
                    m_state = State::Declaration;
                }
            }
            break;
        case State::SubsetOpen:
            if (c == '?') {
                m_state = State::PiTarget;
                m_targetMatched = 0;
                ++pos;
            } else if (c == '!') {
                m_state = State::SubsetBang;
                ++pos;
            } else {
                m_state = State::SubsetMarkup;
            }
            break;
        case State::SubsetBang:
            if (c == '-') {
                m_state = State::SubsetBangDash;
                ++pos;
            } else {
                m_state = State::SubsetMarkup;
            }
            break;
        case State::SubsetBangDash:
            if (c == '-') {
                m_state = State::Comment;
                ++pos;
            } else {
                m_state = State::SubsetMarkup;
            }
            break;
        case State::SubsetMarkup:
            for (; pos < size && m_state == State::SubsetMarkup; ++pos) {
                const std::uint32_t d = data[pos];
                if (d == '"' || d == '\'') {
                    m_quote = char(d);
                    m_quoteReturn = State::SubsetMarkup;
                    m_state = State::Quoted;
                } else if (d == '>') {
                    m_state = State::Subset;
                }
            }
            break;

        case State::Quoted:
            pos = find(data, pos, size, m_quote);
            if (pos < size) {
                m_state = m_quoteReturn;
                ++pos;
            }
            break;

        case State::StartTag: {
            // Only the tag's end and quotes matter; "/>" is told by the unit
            // before the '>'.
            const std::int64_t hit = findAny(data, pos, size, '>', '"', '\'');
            if (hit == size) {
                pos = size;
                break;
            }
            const std::uint32_t before = hit > 0 ? std::uint32_t(data[hit - 1]) : m_last;
            if (data[hit] == '>') {
                m_state = State::Text;
                sink.startTagEnds(base + hit, before == '/');
            } else {
                sink.attributeValueBegins(base + hit);
                m_quote = char(data[hit]);
                m_quoteReturn = State::StartTag;
                m_state = State::Quoted;
            }
            pos = hit + 1;
            break;
        }

        case State::EndTag:
            pos = find(data, pos, size, '>');
            if (pos < size) {
                m_state = State::Text;
                sink.endTagEnds(base + pos);
                ++pos;
            }
            break;
        }
    }
    if (size > 0)
        m_last = data[size - 1];
}

} // namespace qiro::wire
