/*
 * Splits a stream of reply bytes into documents: an XmlDocumentCutter reports boundaries, and feed
 * turns them into events whose ranges are absolute stream offsets and whose bytes are views into
 * the current piece or into a few bytes carried over from the one before. Outside bytes are merged
 * into one NotADocument event, closed when a document begins or at finish. A byte order mark
 * ending that run right before a document is moved into the document. feed runs per piece in
 * order, then finish once; the event views hold only until the next call.
 */
#include "ReplyStream.h"

#include <algorithm>

namespace replies {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// What an XML declaration begins with, the cutter's sign of a new document.
constexpr std::string_view kDeclarationStart = "<?xml";

using Boundary = qiro::wire::XmlDocumentCutter::Boundary;

} // namespace

bool ReplyStream::byteOrderMarkBefore(std::uint64_t at, std::string_view piece) const
{
    // The mark counts only if an outside run ends exactly at the document's start and is at least
    // as long as the mark; bytes before this piece come from m_before, the last m_beforeLength
    // bytes before m_pieceBegin.
    if (!m_outsideOpen || m_outsideEnd != at || at < m_outsideBegin + kByteOrderMark.size())
        return false;
    for (std::size_t i = 0; i < kByteOrderMark.size(); ++i) {
        const std::uint64_t byte = at - kByteOrderMark.size() + i;
        unsigned char c;
        if (byte >= m_pieceBegin) {
            c = static_cast<unsigned char>(piece[byte - m_pieceBegin]);
        } else {
            const std::uint64_t back = m_pieceBegin - byte;
            // Older than the saved tail, the byte cannot be checked, so no mark is taken.
            if (back > std::uint64_t(m_beforeLength))
                return false;
            c = m_before[m_beforeLength - int(back)];
        }
        if (c != static_cast<unsigned char>(kByteOrderMark[i]))
            return false;
    }
    return true;
}

void ReplyStream::documentBegins(std::uint64_t at, std::string_view piece, std::vector<Event> &events)
{
    const bool withMark = byteOrderMarkBefore(at, piece);
    if (withMark) {
        // A run that was only the mark is dropped rather than reported empty.
        m_outsideEnd -= kByteOrderMark.size();
        if (m_outsideEnd == m_outsideBegin)
            m_outsideOpen = false;
    }
    closeOutside(events);
    m_inDocument = true;
    m_documentBegin = withMark ? at - kByteOrderMark.size() : at;
    events.push_back({Event::Kind::DocumentBegins, m_documentBegin, m_documentBegin, {}});
    // The mark's bytes may lie in a piece already gone, so the event views the constant.
    if (withMark)
        events.push_back({Event::Kind::DocumentBytes, m_documentBegin, at, kByteOrderMark});
}

void ReplyStream::outside(std::uint64_t begin, std::uint64_t end)
{
    if (!m_outsideOpen) {
        m_outsideOpen = true;
        m_outsideBegin = begin;
    }
    m_outsideEnd = end;
}

void ReplyStream::closeOutside(std::vector<Event> &events)
{
    if (m_outsideOpen)
        events.push_back({Event::Kind::NotADocument, m_outsideBegin, m_outsideEnd, {}});
    m_outsideOpen = false;
}

void ReplyStream::feed(std::string_view piece, std::vector<Event> &events)
{
    m_boundaries.clear();
    m_cutter.feed(piece, m_boundaries);
    // Bytes held back from the piece before come first.
    std::swap(m_carried, m_carry);
    m_carry.clear();
    // Carried bytes are the stream's bytes just before this piece.
    const std::uint64_t carriedBegin = m_pieceBegin - m_carried.size();
    const std::uint64_t pieceEnd = m_pieceBegin + piece.size();
    std::uint64_t cursor = carriedBegin; // the first byte of the document not yet handed on
    // Emits document bytes from cursor to end as at most two events: the carried part, then the
    // part in this piece.
    auto documentBytesUpTo = [&](std::uint64_t end) {
        if (cursor < m_pieceBegin && end > cursor) {
            const std::uint64_t to = std::min(end, m_pieceBegin);
            events.push_back({Event::Kind::DocumentBytes, cursor, to,
                              std::string_view(m_carried).substr(cursor - carriedBegin, to - cursor)});
            cursor = to;
        }
        if (end > cursor) {
            events.push_back(
                {Event::Kind::DocumentBytes, cursor, end, piece.substr(cursor - m_pieceBegin, end - cursor)});
            cursor = end;
        }
    };
    for (const Boundary &boundary : m_boundaries) {
        switch (boundary.kind) {
        case Boundary::Kind::DocumentBegins:
            documentBegins(boundary.begin, piece, events);
            // Bytes before the start belong to the previous document or to outside bytes, so none
            // are handed on as this one's.
            cursor = boundary.begin;
            break;
        case Boundary::Kind::DocumentEnds:
        case Boundary::Kind::DocumentUnfinished:
        case Boundary::Kind::DocumentDropped:
            documentBytesUpTo(boundary.end);
            events.push_back({boundary.kind == Boundary::Kind::DocumentEnds         ? Event::Kind::DocumentEnds
                              : boundary.kind == Boundary::Kind::DocumentUnfinished ? Event::Kind::DocumentUnfinished
                                                                                    : Event::Kind::DocumentDropped,
                              m_documentBegin,
                              boundary.end,
                              {}});
            m_inDocument = false;
            // A dropped document's range joins the outside run, so it is also reported as not a
            // document.
            if (boundary.kind == Boundary::Kind::DocumentDropped)
                outside(m_documentBegin, boundary.end);
            break;
        case Boundary::Kind::OutsideBytes:
            outside(boundary.begin, boundary.end);
            break;
        }
    }
    if (m_inDocument) {
        // An XML declaration begun at the end may turn out to begin the next
        // document: its first bytes wait, so that they go to that one only.
        std::uint64_t keepFrom = pieceEnd;
        // Tries starts from the earliest not before cursor and at most five bytes back; the first
        // whose bytes to the end match the declaration's start wins. E.g. a piece ending in "<?x"
        // holds back those three bytes.
        for (std::uint64_t from =
                 std::max(cursor, pieceEnd >= kDeclarationStart.size() ? pieceEnd - kDeclarationStart.size() : 0);
             from < pieceEnd; ++from) {
            bool prefix = true;
            for (std::uint64_t at = from; at < pieceEnd && prefix; ++at) {
                const char c = at < m_pieceBegin ? m_carried[at - carriedBegin] : piece[at - m_pieceBegin];
                prefix = c == kDeclarationStart[at - from];
            }
            if (prefix) {
                keepFrom = from;
                break;
            }
        }
        documentBytesUpTo(keepFrom);
        for (std::uint64_t at = keepFrom; at < pieceEnd; ++at)
            m_carry += at < m_pieceBegin ? m_carried[at - carriedBegin] : piece[at - m_pieceBegin];
    }

    // Keeps the newest bytes in m_before: up to its size from this piece, topped up with the
    // newest of the old tail. E.g. a full buffer and a one-byte piece drop only the oldest byte.
    const int keep = int(std::min<std::size_t>(piece.size(), sizeof m_before));
    const int fromBefore = std::min(m_beforeLength, int(sizeof m_before) - keep);
    std::copy(m_before + m_beforeLength - fromBefore, m_before + m_beforeLength, m_before);
    std::copy(piece.end() - keep, piece.end(), m_before + fromBefore);
    m_beforeLength = fromBefore + keep;
    m_pieceBegin = pieceEnd;
}

void ReplyStream::finish(std::vector<Event> &events)
{
    m_boundaries.clear();
    m_cutter.finish(m_boundaries);
    std::swap(m_carried, m_carry);
    for (const Boundary &boundary : m_boundaries) {
        if (boundary.kind != Boundary::Kind::DocumentUnfinished)
            continue;
        // Bytes held back as a possible declaration belong to the unfinished document after all
        // and are emitted before its end event.
        if (!m_carried.empty())
            events.push_back({Event::Kind::DocumentBytes, m_pieceBegin - m_carried.size(), m_pieceBegin, m_carried});
        events.push_back({Event::Kind::DocumentUnfinished, m_documentBegin, boundary.end, {}});
    }
    closeOutside(events);
    // The carried bytes stay where the events point until the next call.
    std::string carried = std::move(m_carried);
    *this = ReplyStream();
    m_carried = std::move(carried);
}

} // namespace replies
