#include "SendQueue.h"

namespace qiro {

void SendQueue::push(std::string text)
{
    bool wasEmpty;
    {
        const std::lock_guard lock(mutex_);
        wasEmpty = texts_.empty();
        texts_.push_back(std::move(text));
    }
    // The I/O thread empties the queue whenever it wakes, so one wake-up per
    // filling is enough; a burst of sends costs one eventfd write.
    if (wasEmpty)
        wake_.raise();
}

void SendQueue::takeAll(std::deque<std::string> &into)
{
    const std::lock_guard lock(mutex_);
    if (into.empty()) {
        into.swap(texts_);
        return;
    }
    for (auto &text : texts_)
        into.push_back(std::move(text));
    texts_.clear();
}

} // namespace qiro
