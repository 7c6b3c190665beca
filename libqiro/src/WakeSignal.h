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
    int fd() const { return fd_.get(); }
    void clear();
    void close();

    // Any thread:
    void raise();

private:
    // Keeps a raise from writing to the number of a descriptor closed meanwhile,
    // which could by then belong to something else.
    std::mutex mutex_;
    UniqueFd fd_;
};

} // namespace qiro
