#include "WakeSignal.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace qiro {

WakeSignal::WakeSignal() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!m_fd)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void WakeSignal::raise()
{
    const std::lock_guard lock(m_mutex);
    if (!m_fd)
        return;
    const std::uint64_t one = 1;
    // Fails only when the counter is already huge, which still wakes the reader.
    while (::write(m_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeSignal::clear()
{
    std::uint64_t count;
    while (::read(m_fd.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void WakeSignal::close()
{
    const std::lock_guard lock(m_mutex);
    m_fd.reset();
}

} // namespace qiro
