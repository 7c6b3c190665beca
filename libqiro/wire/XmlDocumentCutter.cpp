/*
 * Cuts a byte stream into XML documents by following MarkupScanner's events through the nested
 * Events sink, counting element depth and tracking whether bytes lie outside documents, in a
 * prolog or in the root. Each feed becomes a Piece; cut() scans it with positions relative to the
 * piece, and m_pieceOffset turns those into stream offsets. With `documents` and `notices`, the
 * bytes of a document still open at a piece's end are copied into m_held. With `boundaries`,
 * nothing is copied and only the offsets of begins, ends, drops and stray bytes are reported.
 * m_recordedBefore counts the document's bytes from earlier pieces, so positions can be measured
 * from the document's start.
 */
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

// Above this size a finished document's buffer is handed over rather than
// copied; below it the buffer keeps its capacity for the next document.
constexpr std::size_t kKeepBufferBytes = 64 * 1024;

} // namespace

XmlDocumentCutter::XmlDocumentCutter(std::size_t maxDocumentBytes) : m_maxDocumentBytes(maxDocumentBytes) {}

std::size_t XmlDocumentCutter::pendingBytes() const
{
    // While overlong, m_held keeps only the head of one markup item, not the document, so nothing
    // is reported as pending.
    return m_recording && !m_overlong ? m_held.size() : 0;
}

// Assigning a fresh cutter drops all state, the scanner's included, while keeping the size limit.
void XmlDocumentCutter::reset()
{
    *this = XmlDocumentCutter(m_maxDocumentBytes);
}

std::size_t XmlDocumentCutter::recordedAt(const Piece &piece, std::size_t pos) const
{
    // Offset within the document is the bytes recorded in earlier pieces plus those since
    // recordStart here: with 100 before and recordStart 0, pos 5 gives 105.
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
    // Stray bytes before the document are reported first, so their OutsideBytes comes before the
    // DocumentBegins that follows them.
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
        if (m_scanner.mayBeginDeclaration()) {
            // These are the current item's bytes so far, some maybe from earlier pieces. With
            // m_itemStart 90, total 100 and a 4-byte tail, headLength is 10: the last 6 come from
            // m_held and 4 from the tail.
            const std::size_t headLength = total - m_itemStart;
            const std::size_t fromHeld =
                std::min(m_held.size(), headLength > tail.size() ? headLength - tail.size() : 0);
            head.assign(m_held, m_held.size() - fromHeld, fromHeld);
            head.append(tail.substr(tail.size() - (headLength - fromHeld)));
        }
        m_overlong = true;
        // m_recordedBefore still counts every byte, so later positions stay measured from the
        // document's start while m_held holds only the head.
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
    // The limit applies to the whole document, though the held bytes stopped growing once it was
    // overlong.
    if (total > m_maxDocumentBytes) {
        piece.notices->push_back({Notice::Kind::DocumentTooLong, total});
    } else if (m_held.empty()) {
        piece.documents->emplace_back(part);
    } else {
        appendToDocument(m_held, part, m_maxDocumentBytes);
        // A large buffer is moved out; the clear below then leaves m_held empty in either case.
        if (m_held.size() > kKeepBufferBytes) {
            piece.documents->push_back(std::move(m_held));
        } else {
            piece.documents->push_back(m_held);
        }
    }
    m_held.clear();
    // A modest buffer is kept for reuse, but one a large document left behind is freed.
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
}

void XmlDocumentCutter::dropRecording(Piece &piece, std::size_t end)
{
    if (piece.boundaries) {
        piece.boundaries->push_back({Boundary::Kind::DocumentDropped, m_documentBegin, m_pieceOffset + end});
        outsideDocuments();
        return;
    }
    // Dropping a short recording counts as skipped bytes; only one over the limit gets its own
    // notice.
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
        // m_itemStart is measured from the document's start, so the declaration's stream offset is
        // their sum.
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
    // The item began in this piece, so recordStart moves to it: with 30 bytes before and
    // m_itemStart 50 it moves forward by 20, and nothing earlier stays held.
    if (m_itemStart >= m_recordedBefore) {
        piece.recordStart += m_itemStart - m_recordedBefore;
        m_held.clear();
        m_held.shrink_to_fit();
        m_recordedBefore = 0;
    } else if (piece.boundaries) {
        // Boundaries mode holds no bytes: only the count is cut back so it runs from the new
        // document's start.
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
    // A declaration read inside a DOCTYPE subset begins a new document, so the scanner must stop
    // treating what follows as subset content.
    m_scanner.leaveSubset();
}

void XmlDocumentCutter::skipOutsideByte(const Piece &piece, std::size_t pos)
{
    ++m_skippedThisFeed;
    if (piece.boundaries) {
        const std::uint64_t at = m_pieceOffset + pos;
        // Equal ends mean no run is open. The run then stretches from the first to the last
        // skipped byte until it is reported, white space between them included.
        if (m_outsideEnd == m_outsideBegin)
            m_outsideBegin = at;
        m_outsideEnd = at + 1;
    }
}

void XmlDocumentCutter::reportOutsideBytes(const Piece &piece)
{
    if (piece.boundaries && m_outsideEnd != m_outsideBegin)
        piece.boundaries->push_back({Boundary::Kind::OutsideBytes, m_outsideBegin, m_outsideEnd});
    // Cleared even when nothing was reported, so the next run starts empty.
    m_outsideBegin = m_outsideEnd = 0;
}

void XmlDocumentCutter::textBetween(Piece &piece, std::size_t from, std::size_t to)
{
    if (m_place == Place::Root)
        return; // the root's text is the parser's
    for (std::size_t pos = from; pos < to; ++pos) {
        if (isSpace(static_cast<unsigned char>(piece.bytes[pos])))
            continue;
        // Text before the root: what came so far was no document.
        if (m_place == Place::Prolog)
            dropRecording(piece, pos);
        // Before this, a drop in the prolog has reset m_place to Outside, so later bytes of the
        // same text are only skipped.
        skipOutsideByte(piece, pos);
    }
}

void XmlDocumentCutter::markupOpens(Piece &piece, std::size_t pos)
{
    if (!m_recording)
        startRecording(piece, pos);
    else
        m_itemStart = recordedAt(piece, pos);
}

void XmlDocumentCutter::markupItemEnded()
{
    // A comment, PI or DOCTYPE before the root puts the recording in the prolog, where non-space
    // text then drops it.
    if (m_place == Place::Outside)
        m_place = Place::Prolog;
}

void XmlDocumentCutter::startTagEnded(Piece &piece, std::size_t pos, bool selfClosing)
{
    // A self-closing tag at depth zero is the whole root, so it ends the document at once.
    if (!selfClosing)
        ++m_depth;
    else if (m_depth == 0)
        finishDocument(piece, pos + 1);
}

void XmlDocumentCutter::endTagEnded(Piece &piece, std::size_t pos)
{
    if (m_depth == 0) {
        // An end tag with no element open: not part of any document.
        dropRecording(piece, pos + 1);
    } else if (--m_depth == 0) {
        finishDocument(piece, pos + 1);
    }
}

void XmlDocumentCutter::feed(std::string_view bytes, std::vector<std::string> &documents, std::vector<Notice> &notices)
{
    // recordStart begins at 0 and is moved only by startRecording and restartAtItem.
    Piece piece{bytes, 0, &documents, &notices, nullptr};
    cut(piece);
    // Skipped bytes are summed over the whole feed into one notice.
    if (m_skippedThisFeed > 0) {
        notices.push_back({Notice::Kind::SkippedBytes, m_skippedThisFeed});
        m_skippedThisFeed = 0;
    }
}

void XmlDocumentCutter::feed(std::string_view bytes, std::vector<Boundary> &boundaries)
{
    Piece piece{bytes, 0, nullptr, nullptr, &boundaries};
    cut(piece);
    // The run of stray bytes is reported at each feed's end; the counter is cleared because this
    // mode reports ranges, not counts.
    reportOutsideBytes(piece);
    m_skippedThisFeed = 0;
}

void XmlDocumentCutter::finish(std::vector<Boundary> &boundaries)
{
    // The open document runs to the end of the stream, which m_pieceOffset holds after the last
    // feed.
    if (m_recording)
        boundaries.push_back({Boundary::Kind::DocumentUnfinished, m_documentBegin, m_pieceOffset});
    reset();
}

// Forwards the scanner's events to the cutter for one piece; events it does not declare fall to
// MarkupEvents' empty ones.
struct XmlDocumentCutter::Events : MarkupEvents {
    XmlDocumentCutter &cutter;
    Piece &piece;

    // Positions are piece-relative because cut() scans with base 0, so they are never negative.
    static std::size_t at(std::int64_t pos) { return std::size_t(pos); }

    void text(std::int64_t from, std::int64_t to) { cutter.textBetween(piece, at(from), at(to)); }
    void markupOpens(std::int64_t pos) { cutter.markupOpens(piece, at(pos)); }
    void strayOpen(std::int64_t pos)
    {
        // A lone '<' in the root's content is left to the parser; before the
        // root, what came so far was no document.
        if (cutter.m_place != Place::Root)
            cutter.dropRecording(piece, at(pos));
    }
    // From the root's start tag on, text is left alone until the depth returns to zero.
    void startTagBegins(std::int64_t) { cutter.m_place = Place::Root; }
    void startTagEnds(std::int64_t pos, bool selfClosing) { cutter.startTagEnded(piece, at(pos), selfClosing); }
    void endTagEnds(std::int64_t pos) { cutter.endTagEnded(piece, at(pos)); }
    void itemEnds(std::int64_t) { cutter.markupItemEnded(); }
    void declarationBegins()
    {
        // An XML declaration only ever begins a document.
        if (cutter.m_itemStart > 0)
            cutter.restartAtItem(piece);
    }
};

void XmlDocumentCutter::cut(Piece &piece)
{
    Events events{{}, *this, piece};
    m_scanner.scan(events, reinterpret_cast<const unsigned char *>(piece.bytes.data()),
                   std::int64_t(piece.bytes.size()), 0);
    // A document still open after the piece keeps its tail, or in boundaries mode just its count,
    // because the next piece's positions start from zero again.
    if (m_recording)
        keepPieceTail(piece);
    // Advances the offset so the next piece's positions map to stream offsets.
    m_pieceOffset += piece.bytes.size();
}

} // namespace qiro::wire
