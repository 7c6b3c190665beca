#include "XmlDocumentCutter.h"

#include "DocumentBuffer.h"

#include <algorithm>
#include <cstring>

namespace qiro::wire {

namespace {

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes that can begin an element name; any byte of a multi-byte UTF-8
// character counts, so non-ASCII names are cut like ASCII ones.
bool isNameStart(unsigned char c)
{
    const unsigned char lower = c | 0x20;
    return (lower >= 'a' && lower <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// Position of the first `wanted` at or after `from`, or the piece's end.
std::size_t findByte(std::string_view bytes, std::size_t from, char wanted)
{
    const void *hit = std::memchr(bytes.data() + from, wanted, bytes.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char *>(hit) - bytes.data())
               : bytes.size();
}

constexpr char kDeclarationTarget[] = "xml";

// Above this size a finished document's buffer is handed over rather than
// copied; below it the buffer keeps its capacity for the next document.
constexpr std::size_t kKeepBufferBytes = 64 * 1024;

} // namespace

XmlDocumentCutter::XmlDocumentCutter(std::size_t maxDocumentBytes)
    : m_maxDocumentBytes(maxDocumentBytes)
{
}

std::size_t XmlDocumentCutter::pendingBytes() const
{
    return m_recording && !m_overlong ? m_held.size() : 0;
}

void XmlDocumentCutter::reset()
{
    *this = XmlDocumentCutter(m_maxDocumentBytes);
}

std::size_t XmlDocumentCutter::recordedAt(const Piece &piece, std::size_t pos) const
{
    return m_recordedBefore + (pos - piece.recordStart);
}

void XmlDocumentCutter::startRecording(Piece &piece, std::size_t pos)
{
    m_recording = true;
    m_overlong = false;
    m_held.clear();
    m_recordedBefore = 0;
    m_itemStart = 0;
    piece.recordStart = pos;
    if (piece.boundaries) {
        reportOutsideBytes(piece);
        m_documentBegin = m_pieceOffset + pos;
        piece.boundaries->push_back({Boundary::Kind::DocumentBegins, m_documentBegin, m_documentBegin});
    }
}

void XmlDocumentCutter::keepPieceTail(Piece &piece)
{
    const std::string_view tail = piece.bytes.substr(piece.recordStart);
    const std::size_t total = m_recordedBefore + tail.size();
    if (piece.boundaries) {
        // Nothing is held: only the count says where the document's items lie.
    } else if (!m_overlong && total <= m_maxDocumentBytes) {
        appendToDocument(m_held, tail, m_maxDocumentBytes);
    } else {
        // The document's bytes are no longer kept. Only the start of a markup
        // item still being read is: if it turns out to be an XML declaration it
        // begins the next document, which must not lose its first bytes.
        std::string head;
        if (m_state == State::Open || m_state == State::SubsetOpen || m_state == State::PiTarget) {
            const std::size_t headLength = total - m_itemStart;
            const std::size_t fromHeld =
                std::min(m_held.size(), headLength > tail.size() ? headLength - tail.size() : 0);
            head.assign(m_held, m_held.size() - fromHeld, fromHeld);
            head.append(tail.substr(tail.size() - (headLength - fromHeld)));
        }
        m_overlong = true;
        m_held = std::move(head);
    }
    m_recordedBefore = total;
}

void XmlDocumentCutter::finishDocument(Piece &piece, std::size_t end)
{
    if (piece.boundaries) {
        piece.boundaries->push_back({Boundary::Kind::DocumentEnds, m_documentBegin, m_pieceOffset + end});
        outsideDocuments();
        return;
    }
    const std::string_view part = piece.bytes.substr(piece.recordStart, end - piece.recordStart);
    const std::size_t total = m_recordedBefore + part.size();
    if (total > m_maxDocumentBytes) {
        piece.notices->push_back({Notice::Kind::DocumentTooLong, total});
    } else if (m_held.empty()) {
        piece.documents->emplace_back(part);
    } else {
        appendToDocument(m_held, part, m_maxDocumentBytes);
        if (m_held.size() > kKeepBufferBytes) {
            piece.documents->push_back(std::move(m_held));
        } else {
            piece.documents->push_back(m_held);
        }
    }
    m_held.clear();
    if (m_held.capacity() > kKeepBufferBytes)
        m_held.shrink_to_fit();
    outsideDocuments();
}

void XmlDocumentCutter::outsideDocuments()
{
    m_recording = false;
    m_overlong = false;
    m_recordedBefore = 0;
    m_place = Place::Outside;
    m_depth = 0;
    m_inSubset = false;
    m_state = State::Text;
}

void XmlDocumentCutter::dropRecording(Piece &piece, std::size_t end)
{
    if (piece.boundaries) {
        piece.boundaries->push_back({Boundary::Kind::DocumentDropped, m_documentBegin, m_pieceOffset + end});
        outsideDocuments();
        return;
    }
    const std::size_t total = recordedAt(piece, end);
    if (total > m_maxDocumentBytes)
        piece.notices->push_back({Notice::Kind::DocumentTooLong, total});
    else
        m_skippedThisFeed += total;
    m_held.clear();
    m_held.shrink_to_fit();
    outsideDocuments();
}

void XmlDocumentCutter::restartAtItem(Piece &piece)
{
    if (piece.boundaries) {
        const std::uint64_t newBegin = m_documentBegin + m_itemStart;
        piece.boundaries->push_back({Boundary::Kind::DocumentUnfinished, m_documentBegin, newBegin});
        piece.boundaries->push_back({Boundary::Kind::DocumentBegins, newBegin, newBegin});
        m_documentBegin = newBegin;
    } else if (m_itemStart > m_maxDocumentBytes) {
        // Judged by the dropped part alone: the bytes of the new item may be what
        // made the recording overlong.
        piece.notices->push_back({Notice::Kind::DocumentTooLong, m_itemStart});
    } else {
        m_skippedThisFeed += m_itemStart;
    }
    if (m_itemStart >= m_recordedBefore) {
        piece.recordStart += m_itemStart - m_recordedBefore;
        m_held.clear();
        m_held.shrink_to_fit();
        m_recordedBefore = 0;
    } else if (piece.boundaries) {
        m_recordedBefore -= m_itemStart;
    } else {
        // The item began in an earlier piece; its first bytes end the held bytes.
        const std::size_t headLength = std::min(m_held.size(), m_recordedBefore - m_itemStart);
        m_held = std::string(m_held, m_held.size() - headLength);
        m_recordedBefore = headLength;
    }
    m_overlong = false;
    m_itemStart = 0;
    m_place = Place::Outside;
    m_depth = 0;
    m_inSubset = false;
}

void XmlDocumentCutter::skipOutsideByte(const Piece &piece, std::size_t pos)
{
    ++m_skippedThisFeed;
    if (piece.boundaries) {
        const std::uint64_t at = m_pieceOffset + pos;
        if (m_outsideEnd == m_outsideBegin)
            m_outsideBegin = at;
        m_outsideEnd = at + 1;
    }
}

void XmlDocumentCutter::reportOutsideBytes(const Piece &piece)
{
    if (piece.boundaries && m_outsideEnd != m_outsideBegin)
        piece.boundaries->push_back({Boundary::Kind::OutsideBytes, m_outsideBegin, m_outsideEnd});
    m_outsideBegin = m_outsideEnd = 0;
}

void XmlDocumentCutter::markupItemEnded()
{
    m_state = State::Text;
    if (m_place == Place::Outside)
        m_place = Place::Prolog;
}

void XmlDocumentCutter::piOrCommentEnded()
{
    if (m_inSubset)
        m_state = State::Subset;
    else
        markupItemEnded();
}

void XmlDocumentCutter::startTagEnded(Piece &piece, std::size_t pos)
{
    m_state = State::Text;
    if (!m_slashBeforeClose)
        ++m_depth;
    else if (m_depth == 0)
        finishDocument(piece, pos + 1);
}

void XmlDocumentCutter::endTagEnded(Piece &piece, std::size_t pos)
{
    m_state = State::Text;
    if (m_depth == 0) {
        // An end tag with no element open: not part of any document.
        dropRecording(piece, pos + 1);
    } else if (--m_depth == 0) {
        finishDocument(piece, pos + 1);
    }
}

void XmlDocumentCutter::feed(std::string_view bytes, std::vector<std::string> &documents,
                             std::vector<Notice> &notices)
{
    Piece piece{bytes, 0, &documents, &notices, nullptr};
    cut(piece);
    if (m_skippedThisFeed > 0) {
        notices.push_back({Notice::Kind::SkippedBytes, m_skippedThisFeed});
        m_skippedThisFeed = 0;
    }
}

void XmlDocumentCutter::feed(std::string_view bytes, std::vector<Boundary> &boundaries)
{
    Piece piece{bytes, 0, nullptr, nullptr, &boundaries};
    cut(piece);
    reportOutsideBytes(piece);
    m_skippedThisFeed = 0;
}

void XmlDocumentCutter::finish(std::vector<Boundary> &boundaries)
{
    if (m_recording)
        boundaries.push_back({Boundary::Kind::DocumentUnfinished, m_documentBegin, m_pieceOffset});
    reset();
}

void XmlDocumentCutter::cut(Piece &piece)
{
    const std::string_view bytes = piece.bytes;
    const std::size_t size = bytes.size();
    std::size_t pos = 0;

    // Each case consumes as much as it can; a case that leaves `pos` unchanged
    // has switched state so that the same byte is looked at again.
    while (pos < size) {
        const auto c = static_cast<unsigned char>(bytes[pos]);
        switch (m_state) {
        case State::Text:
            if (m_place == Place::Root) {
                pos = findByte(bytes, pos, '<');
                if (pos < size) {
                    m_itemStart = recordedAt(piece, pos);
                    m_state = State::Open;
                    ++pos;
                }
            } else if (c == '<') {
                if (m_place == Place::Outside)
                    startRecording(piece, pos);
                else
                    m_itemStart = recordedAt(piece, pos);
                m_state = State::Open;
                ++pos;
            } else if (isSpace(c)) {
                ++pos;
            } else if (m_place == Place::Outside) {
                skipOutsideByte(piece, pos);
                ++pos;
            } else {
                // Text before the root: what came so far was no document.
                dropRecording(piece, pos);
            }
            break;

        case State::Open:
            if (c == '?') {
                m_state = State::PiTarget;
                m_targetMatched = 0;
                ++pos;
            } else if (c == '!') {
                m_state = State::Bang;
                ++pos;
            } else if (c == '/') {
                m_state = State::EndTag;
                ++pos;
            } else if (isNameStart(c)) {
                m_place = Place::Root;
                m_state = State::StartTag;
                m_slashBeforeClose = false;
                ++pos;
            } else if (m_place == Place::Root) {
                m_state = State::Text; // a lone '<' in content; leave it to the parser
            } else {
                dropRecording(piece, pos);
            }
            break;

        case State::PiTarget:
            if (m_targetMatched < 3 && c == kDeclarationTarget[m_targetMatched]) {
                ++m_targetMatched;
                ++pos;
            } else if (m_targetMatched == 3 && isSpace(c)) {
                // An XML declaration only ever begins a document.
                if (m_itemStart > 0)
                    restartAtItem(piece);
                m_state = State::Pi;
                ++pos;
            } else {
                m_state = State::Pi;
            }
            break;

        case State::Pi:
            pos = findByte(bytes, pos, '?');
            if (pos < size) {
                m_state = State::PiQuestion;
                ++pos;
            }
            break;

        case State::PiQuestion:
            if (c == '>')
                piOrCommentEnded();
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
            pos = findByte(bytes, pos, '-');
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
                piOrCommentEnded();
            else if (c != '-')
                m_state = State::Comment;
            ++pos;
            break;

        case State::Cdata:
            pos = findByte(bytes, pos, ']');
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
                markupItemEnded();
            else if (c != ']')
                m_state = State::Cdata;
            ++pos;
            break;

        case State::Declaration:
            for (; pos < size && m_state == State::Declaration; ++pos) {
                const char d = bytes[pos];
                if (d == '"' || d == '\'') {
                    m_quote = d;
                    m_quoteReturn = State::Declaration;
                    m_state = State::Quoted;
                } else if (d == '[') {
                    m_inSubset = true;
                    m_state = State::Subset;
                } else if (d == '>') {
                    markupItemEnded();
                }
            }
            break;

        case State::Subset:
            for (; pos < size && m_state == State::Subset; ++pos) {
                const char d = bytes[pos];
                if (d == '<') {
                    m_itemStart = recordedAt(piece, pos);
                    m_state = State::SubsetOpen;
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
                const char d = bytes[pos];
                if (d == '"' || d == '\'') {
                    m_quote = d;
                    m_quoteReturn = State::SubsetMarkup;
                    m_state = State::Quoted;
                } else if (d == '>') {
                    m_state = State::Subset;
                }
            }
            break;

        case State::Quoted:
            pos = findByte(bytes, pos, m_quote);
            if (pos < size) {
                m_state = m_quoteReturn;
                ++pos;
            }
            break;

        case State::StartTag:
            for (; pos < size && m_state == State::StartTag; ++pos) {
                const char d = bytes[pos];
                if (d == '>') {
                    startTagEnded(piece, pos);
                } else if (d == '"' || d == '\'') {
                    m_quote = d;
                    m_quoteReturn = State::StartTag;
                    m_state = State::Quoted;
                    m_slashBeforeClose = false;
                } else {
                    m_slashBeforeClose = d == '/';
                }
            }
            break;

        case State::EndTag:
            pos = findByte(bytes, pos, '>');
            if (pos < size) {
                endTagEnded(piece, pos);
                ++pos;
            }
            break;
        }
    }

    if (m_recording)
        keepPieceTail(piece);
    m_pieceOffset += size;
}

} // namespace qiro::wire
