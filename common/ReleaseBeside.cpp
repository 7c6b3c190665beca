#include "ReleaseBeside.h"

#include "BackgroundThread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

// A step small enough that a map change waiting behind it waits a millisecond or two.
constexpr std::size_t kReleaseStep = std::size_t(8) << 20;

} // namespace

void releaseBeside(std::function<void()> release)
{
    // What is still waiting at the end is let go before the thread ends.
    static BackgroundThread releaser("quillet-release", BackgroundThread::Priority::YieldsToTheWindow,
                                     BackgroundThread::Stop::RunQueued);
    releaser.post(std::move(release));
}

void releasePages(const void *data, std::size_t size)
{
    // Only whole pages inside the range: the ends may share a page with
    // memory that is still in use.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + size) & ~(page - 1);
    for (std::uintptr_t at = begin; at < end; at += kReleaseStep)
        ::madvise(reinterpret_cast<void *>(at), std::min<std::uintptr_t>(kReleaseStep, end - at), MADV_DONTNEED);
}
