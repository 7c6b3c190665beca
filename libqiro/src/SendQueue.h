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
    explicit SendQueue(WakeSignal &wake) : m_wake(wake) {}

    void push(std::string text);
    void takeAll(std::deque<std::string> &into);

private:
    WakeSignal &m_wake;
    std::mutex m_mutex;
    std::deque<std::string> m_texts;
};

} // namespace qiro
