// The history's rows, in chunks of a fixed size: growing never moves the rows
// already there, so a history of millions of rows grows at the cost of the
// row added, without a copy of all of them on the window's thread.
#pragma once

#include "ReplyRecord.h"

#include <array>
#include <memory>
#include <vector>

namespace history {

class RecordTable {
public:
    static constexpr std::size_t kChunkRows = 1024;

    std::size_t size() const { return m_size; }
    ReplyRecord &operator[](std::size_t index) { return (*m_chunks[index / kChunkRows])[index % kChunkRows]; }
    const ReplyRecord &operator[](std::size_t index) const
    {
        return (*m_chunks[index / kChunkRows])[index % kChunkRows];
    }
    void push_back(const ReplyRecord &record)
    {
        if (m_size == m_chunks.size() * kChunkRows)
            m_chunks.push_back(std::make_unique<Chunk>());
        (*this)[m_size++] = record;
    }
    void clear()
    {
        m_chunks.clear();
        m_chunks.shrink_to_fit();
        m_size = 0;
    }
    std::size_t bytesHeld() const { return m_chunks.size() * sizeof(Chunk) + m_chunks.capacity() * sizeof(void *); }

private:
    using Chunk = std::array<ReplyRecord, kChunkRows>;
    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::size_t m_size = 0;
};

} // namespace history
