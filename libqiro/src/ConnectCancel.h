// Lets QIRODisconnect overtake the QIROConnectAS calls still on their way. Each
// takes a ticket as it begins and gives up once a disconnect has come since. A
// wait it cannot cut short by itself (the question to the user) it registers
// here, so that the disconnect wakes it and returns only once it is over.
#pragma once

#include "WakeSignal.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qiro {

class ConnectCancel {
public:
    using Ticket = std::uint64_t;

    static ConnectCancel &instance();

    Ticket ticket();
    bool cancelled(Ticket ticket);

    // Cancels every ticket taken so far: their registered waits are woken, and
    // this returns once each has ended.
    void cancelAll();

    // Runs `begin` and registers `wake` under the lock, unless `ticket` is
    // cancelled already; false when it was, or when `begin` returned false. A
    // cancelAll therefore comes either before `begin` (which then never runs) or
    // after the registration (and raises `wake`). Each registration is ended by
    // endWait once its wait is over.
    template <typename Begin> bool beginWait(Ticket ticket, WakeSignal &wake, Begin &&begin)
    {
        const std::lock_guard lock(m_mutex);
        if (ticket != m_generation || !begin())
            return false;
        m_waits.push_back({ticket, &wake});
        return true;
    }
    void endWait(WakeSignal &wake);

private:
    struct Wait {
        Ticket ticket;
        WakeSignal *wake;
    };

    ConnectCancel() = default;

    std::mutex m_mutex;
    std::condition_variable m_waitEnded;
    Ticket m_generation = 0; // the number of cancelAll calls so far
    std::vector<Wait> m_waits;
};

} // namespace qiro
