#include "DocumentBuffer.h"

#include <algorithm>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qiro::wire {

namespace {

constexpr std::size_t kLargeDocumentBytes = 1024 * 1024;
// Reserving is only address space until the bytes are written, but a bound of
// "unlimited" must not turn into an impossible reservation.
constexpr std::size_t kLargestReservation = 256u * 1024u * 1024u;

void adviseHugePages(std::string &buffer)
{
#ifdef __linux__
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end = begin + buffer.capacity();
    const std::uintptr_t alignedBegin = (begin + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t alignedEnd = end & ~(pageSize - 1);
    if (alignedEnd > alignedBegin) {
        // Only advice: without transparent huge pages nothing changes.
        (void)madvise(reinterpret_cast<void *>(alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
#endif
}

} // namespace

void appendToDocument(std::string &buffer, std::string_view part, std::size_t bound)
{
    const std::size_t needed = buffer.size() + part.size();
    if (needed > buffer.capacity() && needed > kLargeDocumentBytes) {
        const std::size_t target = std::max(needed, std::min(bound, kLargestReservation));
        if (target > needed) {
            buffer.reserve(target);
            adviseHugePages(buffer);
        }
    }
    buffer.append(part);
}

} // namespace qiro::wire
