// An eventfd that other threads raise to wake a thread sleeping in poll().
#pragma once

#include "UniqueFd.h"

namespace qiro {

class WakeSignal {
public:
    WakeSignal(); // throws std::system_error when no eventfd can be made

    int fd() const { return fd_.get(); }
    void raise();
    void clear();

private:
    UniqueFd fd_;
};

} // namespace qiro
