#include "StreamUnits.h"

#include <algorithm>

namespace history {

namespace {

// The stream cutter hands a document a byte order mark and the start of an
// XML declaration from the piece before: no more than this is ever asked for
// behind a piece.
constexpr std::size_t kHeldBytes = 16;

} // namespace

void StreamUnits::decode(std::string_view bytes)
{
    if (bytes.empty())
        return;
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    if (m_decoder.passesThrough(view)) {
        m_units += view.size();
    } else {
        m_scratch.resize(0);
        m_decoder.decodeAppend(view, m_scratch);
        m_units += m_scratch.size();
    }
    m_counted += bytes.size();
}

void StreamUnits::piece(std::string_view bytes)
{
    m_piece = bytes;
    m_pieceBegin = m_counted + m_held.size();
}

qint64 StreamUnits::unitsAt(std::uint64_t offset)
{
    if (offset <= m_counted)
        return m_units;
    const std::uint64_t heldEnd = m_counted + m_held.size();
    if (!m_held.empty()) {
        const std::size_t take = std::size_t(std::min(offset, heldEnd) - m_counted);
        decode(std::string_view(m_held).substr(0, take));
        m_held.erase(0, take);
        if (offset <= heldEnd)
            return m_units;
    }
    const std::size_t from = std::size_t(m_counted - m_pieceBegin);
    const std::size_t to = std::size_t(std::min<std::uint64_t>(offset - m_pieceBegin, m_piece.size()));
    if (to > from)
        decode(m_piece.substr(from, to - from));
    return m_units;
}

void StreamUnits::pieceDone()
{
    const std::uint64_t end = m_pieceBegin + m_piece.size();
    if (end - m_counted > kHeldBytes)
        unitsAt(end - kHeldBytes);
    // What is left of the held bytes and the piece is held for the next.
    const std::size_t from = std::size_t(m_counted + m_held.size() - m_pieceBegin);
    if (from < m_piece.size())
        m_held.append(m_piece.substr(from));
    m_piece = {};
    m_pieceBegin = end;
}

qint64 StreamUnits::finish()
{
    decode(m_held);
    m_held.clear();
    m_units += m_decoder.finish().size();
    return m_units;
}

} // namespace history
