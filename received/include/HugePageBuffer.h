#pragma once

#include <cstddef>

// Memory for received text that may be large: a buffer of 2 MiB or more is
// aligned to and marked for transparent huge pages, which the kernel grants
// where the system lets programs ask (Debian's default). A flood's fresh memory
// then costs one page fault per 2 MiB instead of one per 4 KiB, which is what
// storing a big reply spends most of its time on otherwise. Such a buffer is
// mapped by itself, so that its pages come from the kernel at the alignment
// asked for and go back to it when the buffer goes.
class HugePageBuffer {
public:
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    HugePageBuffer() = default;
    explicit HugePageBuffer(std::size_t bytes); // throws std::bad_alloc
    HugePageBuffer(HugePageBuffer &&other) noexcept;
    HugePageBuffer &operator=(HugePageBuffer &&other) noexcept;
    HugePageBuffer(const HugePageBuffer &) = delete;
    HugePageBuffer &operator=(const HugePageBuffer &) = delete;
    ~HugePageBuffer();

    explicit operator bool() const { return m_data != nullptr; }
    std::size_t size() const { return m_size; }
    template <typename T> T *as() const { return static_cast<T *>(m_data); }
    void reset();

private:
    void *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0; // bytes mapped for a large buffer, 0 for a small one
};
