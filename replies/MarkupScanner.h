// Follows the markup structure of a reply that a parser has already found
// well-formed (up to its first error), so that the outline can be built while
// the check runs and read again later from the pane's text. It only tells tags,
// quotes, comments, CDATA, processing instructions and the DOCTYPE apart, as
// the wire cutter does; it judges nothing.
//
// The same scanner reads the reply's bytes (UTF-8, whose markup characters are
// ASCII) and the pane's text (Latin-1 bytes or UTF-16 units), one buffer after
// another, however the text is cut. It never recurses and holds no text.
//
// The sink is told, by position in the scanned sequence:
//   startTagBegins(pos)                     '<' of a start tag
//   attributeValueBegins(pos)               an attribute value's opening quote
//   startTagEnds(pos, selfClosing)          the start tag's '>'
//   endTagBegins(pos), endTagEnds(pos)      '<' and '>' of an end tag
//   itemBegins(pos), itemEnds(pos)          '<' and last '>' of a comment, PI,
//                                           CDATA section or DOCTYPE
//   text(from, to)                          character data (or space) [from, to)
#pragma once

#include <QStringView>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace replies {

template <typename Sink>
class MarkupScanner {
public:
    explicit MarkupScanner(Sink &sink) : m_sink(sink) {}

    // Where a construct that is still open began, for one that may be long.
    bool insideMarkup() const { return m_state != State::Text; }
    std::int64_t markupBegin() const { return m_markupBegin; }

    // Continues in character data at `pos` (a position the outline knows to
    // lie between markup).
    void resumeInText() { m_state = State::Text; }

    // Scans [data, data + size), which begins at position `base`.
    template <typename Unit>
    void scan(const Unit *data, std::int64_t size, std::int64_t base);

private:
    enum class State : std::uint8_t {
        Text,
        Open,          // after '<'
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
        Declaration,   // inside "<!DOCTYPE ... >", outside the internal subset
        Subset,        // inside the internal subset "[ ... ]"
        SubsetOpen,    // in the subset, after '<'
        SubsetBang,
        SubsetBangDash,
        SubsetMarkup,  // in the subset, inside "<!ENTITY ... >" and the like
        Quoted,        // inside a quoted literal or attribute value
        StartTag,      // inside a start tag, outside attribute values
        EndTag
    };

    static bool isNameStart(std::uint32_t c)
    {
        const std::uint32_t lower = c | 0x20;
        return (lower >= 'a' && lower <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }

    // The first of `a`, `b` or `c` in [from, size), or size. Most runs are a
    // few bytes long: an inline loop beats a call to memchr for them.
    template <typename Unit>
    static std::int64_t findAny(const Unit *data, std::int64_t from, std::int64_t size, char a, char b, char c)
    {
        std::int64_t at = from;
        if constexpr (sizeof(Unit) == 1) {
#if defined(__SSE2__)
            const __m128i va = _mm_set1_epi8(a);
            const __m128i vb = _mm_set1_epi8(b);
            const __m128i vc = _mm_set1_epi8(c);
            for (; at + 16 <= size; at += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
                const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
                                                  _mm_cmpeq_epi8(bytes, vc));
                if (const int mask = _mm_movemask_epi8(hits))
                    return at + std::countr_zero(unsigned(mask));
            }
#endif
        } else if (a == b && b == c) {
            const qsizetype hit = QStringView(data + from, size - from).indexOf(QLatin1Char(a));
            return hit < 0 ? size : from + hit;
        }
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

    void itemEnded(std::int64_t at)
    {
        if (m_inSubset) {
            m_state = State::Subset;
        } else {
            m_state = State::Text;
            m_sink.itemEnds(at);
        }
    }

    Sink &m_sink;
    State m_state = State::Text;
    State m_quoteReturn = State::Text;
    char m_quote = '"';
    bool m_inSubset = false;
    std::uint32_t m_last = 0; // the last unit of the buffer before
    std::int64_t m_markupBegin = 0;
};

template <typename Sink>
template <typename Unit>
void MarkupScanner<Sink>::scan(const Unit *data, std::int64_t size, std::int64_t base)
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
                m_sink.text(base + pos, base + lt);
            pos = lt;
            if (pos < size) {
                m_markupBegin = base + pos;
                m_state = State::Open;
                ++pos;
            }
            break;
        }
        case State::Open:
            if (c == '?') {
                m_sink.itemBegins(m_markupBegin);
                m_state = State::Pi;
                ++pos;
            } else if (c == '!') {
                m_sink.itemBegins(m_markupBegin);
                m_state = State::Bang;
                ++pos;
            } else if (c == '/') {
                m_sink.endTagBegins(m_markupBegin);
                m_state = State::EndTag;
                ++pos;
            } else if (isNameStart(c)) {
                m_sink.startTagBegins(m_markupBegin);
                m_state = State::StartTag;
                ++pos;
            } else {
                m_state = State::Text; // a stray '<': the parser stops there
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
                itemEnded(base + pos);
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
                itemEnded(base + pos);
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
                itemEnded(base + pos);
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
                    m_sink.itemEnds(base + pos);
                }
            }
            break;
        case State::Subset:
            for (; pos < size && m_state == State::Subset; ++pos) {
                const std::uint32_t d = data[pos];
                if (d == '<') {
                    m_state = State::SubsetOpen;
                } else if (d == ']') {
                    m_inSubset = false;
                    m_state = State::Declaration;
                }
            }
            break;
        case State::SubsetOpen:
            if (c == '?') {
                m_state = State::Pi;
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
                m_sink.startTagEnds(base + hit, before == '/');
            } else {
                m_sink.attributeValueBegins(base + hit);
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
                m_sink.endTagEnds(base + pos);
                ++pos;
            }
            break;
        }
    }
    if (size > 0)
        m_last = data[size - 1];
}

} // namespace replies
