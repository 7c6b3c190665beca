/*
 * Turns a reply's bytes, buffer by buffer, into an outline whose positions are UTF-16 units in the
 * pane's text. Each scan() opens a window on the buffer, and the scanner calls back into the event
 * methods. Those methods map byte offsets to units through unitsAt(), which only counts forward
 * from m_countedTo. Before a buffer goes, its remaining bytes are counted and its last bytes are
 * kept in m_tail, so labelBefore() can look back across buffers. Each checkpoint's stretch figures
 * are filled in when the next checkpoint is placed or at finish().
 */
#include "OutlineBuilder.h"

#include <algorithm>
#include <cstring>

namespace replies {

namespace {

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

OutlineBuilder::OutlineBuilder() : m_outline(std::make_shared<ReplyOutline>()) {}

void OutlineBuilder::scan(const unsigned char *data, std::int64_t size)
{
    if (size <= 0)
        return;
    m_data = data;
    // Buffers must come in order, each one right after the last; every offset here is a byte
    // position in the whole reply.
    m_dataBegin = m_dataEnd;
    m_dataEnd = m_dataBegin + size;
    m_scanner.scan(*this, data, size, m_dataBegin);
    // The bytes go away now: what a markup item still open needs later is
    // counted while they are here.
    if (m_scanner.insideMarkup()) {
        // An item still open at the buffer's end may become a long item later, so its begin and
        // label units are counted now, while their bytes can still be reached.
        const std::int64_t begin = m_scanner.markupBegin();
        if (begin >= m_dataBegin && begin >= m_countedTo) {
            m_knownUnits = unitsAt(begin);
            m_knownByte = begin;
        }
        if (m_labelAt >= m_dataBegin && m_labelUnits < 0)
            m_labelUnits = unitsAt(m_labelAt);
    }
    // Counts what the callbacks left uncounted, up to the buffer's end.
    m_units.count(data + (m_countedTo - m_dataBegin), m_dataEnd - m_countedTo);
    m_countedTo = m_dataEnd;

    // For example, with 32 bytes held and a 10-byte buffer, the last 22 old bytes move to the
    // front and the 10 new ones follow; a buffer of 32 bytes or more replaces them all.
    const int keep = int(std::min<std::int64_t>(size, kTail));
    const int fromBefore = std::min(m_tailLength, kTail - keep);
    std::memmove(m_tail, m_tail + m_tailLength - fromBefore, std::size_t(fromBefore));
    std::memcpy(m_tail + fromBefore, data + size - keep, std::size_t(keep));
    m_tailLength = fromBefore + keep;
    m_data = nullptr;
}

void OutlineBuilder::finish()
{
    closeStretch();
}

std::shared_ptr<const ReplyOutline> OutlineBuilder::takeOutline()
{
    // The single checkpoint would be the root's, from rootStarts().
    if (m_outline->checkpoints.size() <= 1 && m_outline->longItems.empty())
        return nullptr;
    m_outline->checkpoints.shrink_to_fit();
    m_outline->longItems.shrink_to_fit();
    // Gives the outline away; m_outline is empty afterwards.
    return std::move(m_outline);
}

std::int64_t OutlineBuilder::unitsAt(std::int64_t byte)
{
    // Answers for a byte counted while its buffer was still here.
    if (byte == m_knownByte)
        return m_knownUnits;
    if (byte < m_countedTo || byte < m_dataBegin || byte > m_dataEnd || !m_data)
        return m_units.units(); // cannot happen: positions come in order, within the buffer
    // Counting only moves forward, from m_countedTo up to `byte`.
    m_units.count(m_data + (m_countedTo - m_dataBegin), byte - m_countedTo);
    m_countedTo = byte;
    return m_units.units();
}

unsigned char OutlineBuilder::byteAt(std::int64_t byte) const
{
    if (byte >= m_dataBegin)
        return m_data[byte - m_dataBegin];
    // A byte older than the tail, or any byte past it, reads as 0.
    const std::int64_t back = m_dataBegin - byte; // 1 for the last byte before this buffer
    return back <= m_tailLength ? m_tail[m_tailLength - back] : 0;
}

// Whether the attribute whose value opens at `quote` is `id` (2), `name` (1)
// or neither (0).
int OutlineBuilder::labelBefore(std::int64_t quote) const
{
    std::int64_t at = quote - 1;
    // Reading ` id="`: skip spaces back to '=', then back over the name to the space before it;
    // nameLength is 2.
    const std::int64_t limit = std::max(m_markupBegin, quote - kLookBack);
    while (at > limit && isSpace(byteAt(at)))
        --at;
    if (at <= limit || byteAt(at) != '=')
        return 0;
    --at;
    while (at > limit && isSpace(byteAt(at)))
        --at;
    const std::int64_t nameEnd = at + 1;
    while (at > limit && !isSpace(byteAt(at)) && byteAt(at) != '"' && byteAt(at) != '\'')
        --at;
    // A name stopped by the limit rather than by a space may be cut off, so it is not taken.
    if (!isSpace(byteAt(at)))
        return 0;
    const std::int64_t nameLength = nameEnd - at - 1;
    auto is = [&](const char *name) {
        for (std::int64_t i = 0; i < nameLength; ++i) {
            if (byteAt(at + 1 + i) != static_cast<unsigned char>(name[i]))
                return false;
        }
        return name[nameLength] == '\0';
    };
    if (nameLength == 2 && is("id"))
        return 2;
    if (nameLength == 4 && is("name"))
        return 1;
    return 0;
}

void OutlineBuilder::checkpointInText(std::int64_t from, std::int64_t to)
{
    // Checkpoints inside long text, each at a character's first byte.
    while (to > m_nextCheckpoint) {
        std::int64_t at = std::max(from, m_nextCheckpoint);
        // Steps over UTF-8 continuation bytes so the checkpoint falls on a character's first byte;
        // placeCheckpoint() advances m_nextCheckpoint, which ends the loop.
        while (at < to && (byteAt(at) & 0xC0) == 0x80)
            ++at;
        if (at >= to)
            return;
        placeCheckpoint(at);
    }
}

void OutlineBuilder::rootStarts(std::int64_t at)
{
    m_rootStarted = true;
    m_rootBegin = unitsAt(at);
    m_knownByte = at;
    m_knownUnits = m_rootBegin;
    // The root's checkpoint sits at depth 0.
    m_outline->checkpoints.push_back({m_rootBegin, 0, 0, 0});
    m_nextCheckpoint = at + kCheckpointSpacing;
    m_stretchLeast = 0;
    m_stretchStarts = 0;
}

void OutlineBuilder::lateAttributeValue(std::int64_t at)
{
    if (m_labelIsId || !m_markupIsStartTag)
        return;
    const int label = labelBefore(at);
    // An id wins over a name: a name is kept only while no label has been found.
    if (label == 0 || (label == 1 && m_labelAt >= 0))
        return;
    m_labelAt = at + 1;
    m_labelIsId = label == 2;
    m_labelUnits = -1;
}

void OutlineBuilder::keepLongItem(std::int64_t at, bool selfClosing)
{
    const std::int64_t begin = unitsAt(m_markupBegin);
    std::int64_t label = -1;
    // Prefers units counted before the label's buffer went.
    if (m_labelAt >= 0)
        label = m_labelUnits >= 0 ? m_labelUnits : unitsAt(m_labelAt);
    const std::int64_t end = unitsAt(at + 1);
    using Kind = ReplyOutline::LongItem::Kind;
    const Kind kind = m_markupIsStartTag ? (selfClosing ? Kind::EmptyElementTag : Kind::StartTag)
                      : m_markupIsEndTag ? Kind::EndTag
                                         : Kind::Other;
    m_outline->longItems.push_back({begin, end, label, kind, m_labelIsId});
}

void OutlineBuilder::closeStretch()
{
    if (m_outline->checkpoints.empty())
        return;
    ReplyOutline::Checkpoint &last = m_outline->checkpoints.back();
    last.leastDepth = m_stretchLeast;
    last.startsAtLeast = m_stretchStarts;
}

void OutlineBuilder::placeCheckpoint(std::int64_t at)
{
    closeStretch();
    // Its stretch starts at the current depth, with no element starts; closeStretch() settles both
    // later.
    m_outline->checkpoints.push_back({unitsAt(at), m_depth, m_depth, 0});
    m_stretchLeast = m_depth;
    m_stretchStarts = 0;
    m_nextCheckpoint = at + kCheckpointSpacing;
}

std::size_t ReplyOutline::bytesHeld() const
{
    // Counts capacity, not size, since reserved memory is held too.
    return sizeof(*this) + checkpoints.capacity() * sizeof(Checkpoint) + longItems.capacity() * sizeof(LongItem);
}

} // namespace replies
