// An eventfd that other threads raise to wake a thread sleeping in poll(). The
// sleeping thread closes it when it ends, as the owner may not be destroyed for
// a while; raising it after that does nothing.
#pragma once

#include "UniqueFd.h"

#include <mutex>

namespace qiro {

class WakeSignal {
public:
    WakeSignal(); // throws std::system_error when no eventfd can be made

    // Only the thread that polls it:
    int fd() const { return m_fd.get(); }
    void clear();
    void close();

    // Any thread:
    void raise();

private:
    // Keeps a raise from writing to the number of a descriptor closed meanwhile,
    // which could by then belong to something else.
    std::mutex m_mutex;
    UniqueFd m_fd;
};

} // namespace qiro
