/*
 * Tickets are generation numbers kept under one mutex: a ticket is cancelled as soon as cancelAll
 * has moved the generation past it, and cancelAll then waits on the condition variable until
 * endWait has removed every wait registered under an older ticket.
 */
#include "ConnectCancel.h"

#include <algorithm>

namespace qiro {

ConnectCancel &ConnectCancel::instance()
{
    static ConnectCancel cancel;
    return cancel;
}

ConnectCancel::Ticket ConnectCancel::ticket()
{
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

bool ConnectCancel::cancelled(Ticket ticket)
{
    const std::lock_guard lock(m_mutex);
    return ticket != m_generation;
}

void ConnectCancel::cancelAll()
{
    std::unique_lock lock(m_mutex);
    const Ticket overtaken = m_generation++;
    for (const Wait &wait : m_waits) // all of them hold a ticket cancelled now
        wait.wake->raise();
    // Waits registered after the increment hold the new generation, larger than `overtaken`, so
    // this call does not wait for them.
    m_waitEnded.wait(lock, [&] {
        return std::none_of(m_waits.begin(), m_waits.end(), [&](const Wait &wait) { return wait.ticket <= overtaken; });
    });
}

void ConnectCancel::endWait(WakeSignal &wake)
{
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_waits, [&](const Wait &wait) { return wait.wake == &wake; });
    }
    m_waitEnded.notify_all();
}

} // namespace qiro
