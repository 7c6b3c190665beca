/*
 * Keeps the blocks in a queue with a running byte count and an offset into the front block, so
 * nextPiece shows what is left of the oldest block and consume moves that offset forward.
 */
#include "UnsentBlocks.h"

#include <algorithm>

void UnsentBlocks::append(QByteArray block)
{
    // Empty blocks are never queued, so the front block always has a byte left and nextPiece
    // returns nothing only when the queue is empty.
    if (block.isEmpty())
        return;
    m_size += block.size();
    m_blocks.push_back(std::move(block));
}

QByteArrayView UnsentBlocks::nextPiece(qsizetype maxBytes) const
{
    if (m_blocks.empty())
        return {};
    const QByteArray &front = m_blocks.front();
    return QByteArrayView(front).sliced(m_offsetInFront, std::min(maxBytes, front.size() - m_offsetInFront));
}

void UnsentBlocks::consume(qsizetype count)
{
    Q_ASSERT(!m_blocks.empty() && count <= m_blocks.front().size() - m_offsetInFront);
    m_size -= count;
    m_offsetInFront += count;
    if (m_offsetInFront == m_blocks.front().size()) {
        m_blocks.pop_front();
        m_offsetInFront = 0;
    }
}

void UnsentBlocks::clear()
{
    m_blocks.clear();
    m_offsetInFront = 0;
    m_size = 0;
}
