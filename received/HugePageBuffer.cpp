/*
 * Owns one raw memory block. Requests of a huge page or more are rounded up and mapped at
 * huge-page alignment, smaller ones come from malloc, and m_mapped says which release applies.
 */
#include "HugePageBuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

// A whole number of huge pages at a huge page's alignment: one page more is
// mapped, and what lies before and after the aligned part is given back.
void *mapHugePages(std::size_t bytes)
{
    constexpr std::size_t page = HugePageBuffer::kHugePage;
    void *const mapped = ::mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Rounds start up to the next multiple of page, which this mask needs to be a power of two;
    // the extra page mapped leaves room for the aligned block.
    const std::uintptr_t aligned = (start + page - 1) & ~std::uintptr_t(page - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    // If start was k bytes below the boundary, k bytes were cut in front and page minus k lie past
    // the block.
    if (const std::size_t after = page - (aligned - start))
        ::munmap(reinterpret_cast<void *>(aligned + bytes), after);
    void *const data = reinterpret_cast<void *>(aligned);
    ::madvise(data, bytes, MADV_HUGEPAGE);
    return data;
}

} // namespace

HugePageBuffer::HugePageBuffer(std::size_t bytes) : m_size(bytes)
{
    if (bytes >= kHugePage) {
        // For example, one and a half huge pages round up to two.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        m_data = mapHugePages(rounded);
        m_mapped = m_data ? rounded : 0;
    } else {
        m_data = std::malloc(bytes);
    }
    if (!m_data)
        throw std::bad_alloc();
}

HugePageBuffer::HugePageBuffer(HugePageBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{
}

HugePageBuffer &HugePageBuffer::operator=(HugePageBuffer &&other) noexcept
{
    // Swapping hands this buffer's old memory to other, whose destructor frees it.
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_mapped, other.m_mapped);
    return *this;
}

HugePageBuffer::~HugePageBuffer()
{
    reset();
}

void HugePageBuffer::reset()
{
    if (m_mapped != 0)
        ::munmap(m_data, m_mapped);
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}
