#include "SendQueue.h"

namespace qiro {

void SendQueue::push(std::string text)
{
    bool wasEmpty;
    {
        const std::lock_guard lock(m_mutex);
        wasEmpty = m_texts.empty();
        m_texts.push_back(std::move(text));
    }
    // The I/O thread empties the queue whenever it wakes, so one wake-up per
    // filling is enough; a burst of sends costs one eventfd write.
    if (wasEmpty)
        m_wake.raise();
}

void SendQueue::takeAll(std::deque<std::string> &into)
{
    const std::lock_guard lock(m_mutex);
    if (into.empty()) {
        into.swap(m_texts);
        return;
    }
    for (auto &text : m_texts)
        into.push_back(std::move(text));
    m_texts.clear();
}

} // namespace qiro
