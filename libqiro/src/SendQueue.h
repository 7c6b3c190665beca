// Texts handed to QIROSend, waiting for the I/O thread. Any thread may push; the
// I/O thread takes them all at once, in the order they were pushed.
#pragma once

#include "WakeSignal.h"

#include <deque>
#include <mutex>
#include <string>

namespace qiro {

class SendQueue {
public:
    explicit SendQueue(WakeSignal &wake) : wake_(wake) {}

    void push(std::string text);
    void takeAll(std::deque<std::string> &into);

private:
    WakeSignal &wake_;
    std::mutex mutex_;
    std::deque<std::string> texts_;
};

} // namespace qiro
