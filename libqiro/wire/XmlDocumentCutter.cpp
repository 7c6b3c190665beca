#include "wire/XmlDocumentCutter.h"

#include "wire/DocumentBuffer.h"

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
    : maxDocumentBytes_(maxDocumentBytes)
{
}

std::size_t XmlDocumentCutter::pendingBytes() const
{
    return recording_ && !overlong_ ? held_.size() : 0;
}

void XmlDocumentCutter::reset()
{
    *this = XmlDocumentCutter(maxDocumentBytes_);
}

std::size_t XmlDocumentCutter::recordedAt(const Piece &piece, std::size_t pos) const
{
    return recordedBefore_ + (pos - piece.recordStart);
}

void XmlDocumentCutter::startRecording(Piece &piece, std::size_t pos)
{
    recording_ = true;
    overlong_ = false;
    held_.clear();
    recordedBefore_ = 0;
    itemStart_ = 0;
    piece.recordStart = pos;
}

void XmlDocumentCutter::keepPieceTail(Piece &piece)
{
    const std::string_view tail = piece.bytes.substr(piece.recordStart);
    const std::size_t total = recordedBefore_ + tail.size();
    if (!overlong_ && total <= maxDocumentBytes_) {
        appendToDocument(held_, tail, maxDocumentBytes_);
    } else {
        // The document's bytes are no longer kept. Only the start of a markup
        // item still being read is: if it turns out to be an XML declaration it
        // begins the next document, which must not lose its first bytes.
        std::string head;
        if (state_ == State::Open || state_ == State::SubsetOpen || state_ == State::PiTarget) {
            const std::size_t headLength = total - itemStart_;
            const std::size_t fromHeld =
                std::min(held_.size(), headLength > tail.size() ? headLength - tail.size() : 0);
            head.assign(held_, held_.size() - fromHeld, fromHeld);
            head.append(tail.substr(tail.size() - (headLength - fromHeld)));
        }
        overlong_ = true;
        held_ = std::move(head);
    }
    recordedBefore_ = total;
}

void XmlDocumentCutter::finishDocument(Piece &piece, std::size_t end,
                                       std::vector<std::string> &documents,
                                       std::vector<Notice> &notices)
{
    const std::string_view part = piece.bytes.substr(piece.recordStart, end - piece.recordStart);
    const std::size_t total = recordedBefore_ + part.size();
    if (total > maxDocumentBytes_) {
        notices.push_back({Notice::Kind::DocumentTooLong, total});
    } else if (held_.empty()) {
        documents.emplace_back(part);
    } else {
        appendToDocument(held_, part, maxDocumentBytes_);
        if (held_.size() > kKeepBufferBytes) {
            documents.push_back(std::move(held_));
        } else {
            documents.push_back(held_);
        }
    }
    held_.clear();
    if (held_.capacity() > kKeepBufferBytes)
        held_.shrink_to_fit();
    recording_ = false;
    overlong_ = false;
    recordedBefore_ = 0;
    place_ = Place::Outside;
    depth_ = 0;
    inSubset_ = false;
    state_ = State::Text;
}

void XmlDocumentCutter::dropRecording(Piece &piece, std::size_t end, std::vector<Notice> &notices)
{
    const std::size_t total = recordedAt(piece, end);
    if (total > maxDocumentBytes_)
        notices.push_back({Notice::Kind::DocumentTooLong, total});
    else
        skippedThisFeed_ += total;
    held_.clear();
    held_.shrink_to_fit();
    recording_ = false;
    overlong_ = false;
    recordedBefore_ = 0;
    place_ = Place::Outside;
    depth_ = 0;
    inSubset_ = false;
    state_ = State::Text;
}

void XmlDocumentCutter::restartAtItem(Piece &piece, std::vector<Notice> &notices)
{
    // Judged by the dropped part alone: the bytes of the new item may be what
    // made the recording overlong.
    if (itemStart_ > maxDocumentBytes_)
        notices.push_back({Notice::Kind::DocumentTooLong, itemStart_});
    else
        skippedThisFeed_ += itemStart_;
    if (itemStart_ >= recordedBefore_) {
        piece.recordStart += itemStart_ - recordedBefore_;
        held_.clear();
        held_.shrink_to_fit();
        recordedBefore_ = 0;
    } else {
        // The item began in an earlier piece; its first bytes end the held bytes.
        const std::size_t headLength = std::min(held_.size(), recordedBefore_ - itemStart_);
        held_ = std::string(held_, held_.size() - headLength);
        recordedBefore_ = headLength;
    }
    overlong_ = false;
    itemStart_ = 0;
    place_ = Place::Outside;
    depth_ = 0;
    inSubset_ = false;
}

void XmlDocumentCutter::markupItemEnded()
{
    state_ = State::Text;
    if (place_ == Place::Outside)
        place_ = Place::Prolog;
}

void XmlDocumentCutter::piOrCommentEnded()
{
    if (inSubset_)
        state_ = State::Subset;
    else
        markupItemEnded();
}

void XmlDocumentCutter::startTagEnded(Piece &piece, std::size_t pos,
                                      std::vector<std::string> &documents,
                                      std::vector<Notice> &notices)
{
    state_ = State::Text;
    if (!slashBeforeClose_)
        ++depth_;
    else if (depth_ == 0)
        finishDocument(piece, pos + 1, documents, notices);
}

void XmlDocumentCutter::endTagEnded(Piece &piece, std::size_t pos,
                                    std::vector<std::string> &documents,
                                    std::vector<Notice> &notices)
{
    state_ = State::Text;
    if (depth_ == 0) {
        // An end tag with no element open: not part of any document.
        dropRecording(piece, pos + 1, notices);
    } else if (--depth_ == 0) {
        finishDocument(piece, pos + 1, documents, notices);
    }
}

void XmlDocumentCutter::feed(std::string_view bytes, std::vector<std::string> &documents,
                             std::vector<Notice> &notices)
{
    Piece piece{bytes, 0};
    const std::size_t size = bytes.size();
    std::size_t pos = 0;

    // Each case consumes as much as it can; a case that leaves `pos` unchanged
    // has switched state so that the same byte is looked at again.
    while (pos < size) {
        const auto c = static_cast<unsigned char>(bytes[pos]);
        switch (state_) {
        case State::Text:
            if (place_ == Place::Root) {
                pos = findByte(bytes, pos, '<');
                if (pos < size) {
                    itemStart_ = recordedAt(piece, pos);
                    state_ = State::Open;
                    ++pos;
                }
            } else if (c == '<') {
                if (place_ == Place::Outside)
                    startRecording(piece, pos);
                else
                    itemStart_ = recordedAt(piece, pos);
                state_ = State::Open;
                ++pos;
            } else if (isSpace(c)) {
                ++pos;
            } else if (place_ == Place::Outside) {
                ++skippedThisFeed_;
                ++pos;
            } else {
                // Text before the root: what came so far was no document.
                dropRecording(piece, pos, notices);
            }
            break;

        case State::Open:
            if (c == '?') {
                state_ = State::PiTarget;
                targetMatched_ = 0;
                ++pos;
            } else if (c == '!') {
                state_ = State::Bang;
                ++pos;
            } else if (c == '/') {
                state_ = State::EndTag;
                ++pos;
            } else if (isNameStart(c)) {
                place_ = Place::Root;
                state_ = State::StartTag;
                slashBeforeClose_ = false;
                ++pos;
            } else if (place_ == Place::Root) {
                state_ = State::Text; // a lone '<' in content; leave it to the parser
            } else {
                dropRecording(piece, pos, notices);
            }
            break;

        case State::PiTarget:
            if (targetMatched_ < 3 && c == kDeclarationTarget[targetMatched_]) {
                ++targetMatched_;
                ++pos;
            } else if (targetMatched_ == 3 && isSpace(c)) {
                // An XML declaration only ever begins a document.
                if (itemStart_ > 0)
                    restartAtItem(piece, notices);
                state_ = State::Pi;
                ++pos;
            } else {
                state_ = State::Pi;
            }
            break;

        case State::Pi:
            pos = findByte(bytes, pos, '?');
            if (pos < size) {
                state_ = State::PiQuestion;
                ++pos;
            }
            break;

        case State::PiQuestion:
            if (c == '>')
                piOrCommentEnded();
            else if (c != '?')
                state_ = State::Pi;
            ++pos;
            break;

        case State::Bang:
            if (c == '-') {
                state_ = State::BangDash;
                ++pos;
            } else if (c == '[') {
                state_ = State::Cdata;
                ++pos;
            } else {
                state_ = State::Declaration;
            }
            break;

        case State::BangDash:
            if (c == '-') {
                state_ = State::Comment;
                ++pos;
            } else {
                state_ = State::Declaration;
            }
            break;

        case State::Comment:
            pos = findByte(bytes, pos, '-');
            if (pos < size) {
                state_ = State::CommentDash;
                ++pos;
            }
            break;

        case State::CommentDash:
            state_ = c == '-' ? State::CommentDashes : State::Comment;
            ++pos;
            break;

        case State::CommentDashes:
            if (c == '>')
                piOrCommentEnded();
            else if (c != '-')
                state_ = State::Comment;
            ++pos;
            break;

        case State::Cdata:
            pos = findByte(bytes, pos, ']');
            if (pos < size) {
                state_ = State::CdataBracket;
                ++pos;
            }
            break;

        case State::CdataBracket:
            state_ = c == ']' ? State::CdataBrackets : State::Cdata;
            ++pos;
            break;

        case State::CdataBrackets:
            if (c == '>')
                markupItemEnded();
            else if (c != ']')
                state_ = State::Cdata;
            ++pos;
            break;

        case State::Declaration:
            for (; pos < size && state_ == State::Declaration; ++pos) {
                const char d = bytes[pos];
                if (d == '"' || d == '\'') {
                    quote_ = d;
                    quoteReturn_ = State::Declaration;
                    state_ = State::Quoted;
                } else if (d == '[') {
                    inSubset_ = true;
                    state_ = State::Subset;
                } else if (d == '>') {
                    markupItemEnded();
                }
            }
            break;

        case State::Subset:
            for (; pos < size && state_ == State::Subset; ++pos) {
                const char d = bytes[pos];
                if (d == '<') {
                    itemStart_ = recordedAt(piece, pos);
                    state_ = State::SubsetOpen;
                } else if (d == ']') {
                    inSubset_ = false;
                    state_ = State::Declaration;
                }
            }
            break;

        case State::SubsetOpen:
            if (c == '?') {
                state_ = State::PiTarget;
                targetMatched_ = 0;
                ++pos;
            } else if (c == '!') {
                state_ = State::SubsetBang;
                ++pos;
            } else {
                state_ = State::SubsetMarkup;
            }
            break;

        case State::SubsetBang:
            if (c == '-') {
                state_ = State::SubsetBangDash;
                ++pos;
            } else {
                state_ = State::SubsetMarkup;
            }
            break;

        case State::SubsetBangDash:
            if (c == '-') {
                state_ = State::Comment;
                ++pos;
            } else {
                state_ = State::SubsetMarkup;
            }
            break;

        case State::SubsetMarkup:
            for (; pos < size && state_ == State::SubsetMarkup; ++pos) {
                const char d = bytes[pos];
                if (d == '"' || d == '\'') {
                    quote_ = d;
                    quoteReturn_ = State::SubsetMarkup;
                    state_ = State::Quoted;
                } else if (d == '>') {
                    state_ = State::Subset;
                }
            }
            break;

        case State::Quoted:
            pos = findByte(bytes, pos, quote_);
            if (pos < size) {
                state_ = quoteReturn_;
                ++pos;
            }
            break;

        case State::StartTag:
            for (; pos < size && state_ == State::StartTag; ++pos) {
                const char d = bytes[pos];
                if (d == '>') {
                    startTagEnded(piece, pos, documents, notices);
                } else if (d == '"' || d == '\'') {
                    quote_ = d;
                    quoteReturn_ = State::StartTag;
                    state_ = State::Quoted;
                    slashBeforeClose_ = false;
                } else {
                    slashBeforeClose_ = d == '/';
                }
            }
            break;

        case State::EndTag:
            pos = findByte(bytes, pos, '>');
            if (pos < size) {
                endTagEnded(piece, pos, documents, notices);
                ++pos;
            }
            break;
        }
    }

    if (recording_)
        keepPieceTail(piece);
    if (skippedThisFeed_ > 0) {
        notices.push_back({Notice::Kind::SkippedBytes, skippedThisFeed_});
        skippedThisFeed_ = 0;
    }
}

} // namespace qiro::wire
