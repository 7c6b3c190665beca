/*
 * Owns one raw block of memory, freed with std::free on destruction or reset; moves pass the block
 * between objects instead of copying it.
 */
#include "ReceivedTextBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

ReceivedTextBuffer::ReceivedTextBuffer(std::size_t bytes) : m_size(bytes)
{
    if (bytes >= kHugePage) {
        // aligned_alloc needs a size that is a whole multiple of the alignment, so one byte over
        // kHugePage rounds up to two pages, while m_size keeps the requested count.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        m_data = std::aligned_alloc(kHugePage, rounded);
        if (m_data)
            ::madvise(m_data, rounded, MADV_HUGEPAGE);
    } else {
        m_data = std::malloc(bytes);
    }
    if (!m_data)
        throw std::bad_alloc();
}

ReceivedTextBuffer::ReceivedTextBuffer(ReceivedTextBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

ReceivedTextBuffer &ReceivedTextBuffer::operator=(ReceivedTextBuffer &&other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    return *this;
}

ReceivedTextBuffer::~ReceivedTextBuffer()
{
    std::free(m_data);
}

void ReceivedTextBuffer::reset()
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}
