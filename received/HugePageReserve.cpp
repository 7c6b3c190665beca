#include "HugePageReserve.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Touches every page of the buffer, so that the kernel maps and zeroes them now.
void fault(HugePageBuffer &buffer)
{
    constexpr std::size_t kSmallPage = 4096;
    auto *bytes = buffer.as<volatile unsigned char>();
    for (std::size_t at = 0; at < buffer.size(); at += kSmallPage)
        bytes[at] = 0;
}

// Whether the reserve still stands: buffers let go after it ended are freed.
std::atomic<bool> reserveStands{false};

class Reserve {
public:
    Reserve() : m_worker([this] { work(); }) { reserveStands = true; }

    ~Reserve()
    {
        reserveStands = false;
        {
            const std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    std::unique_ptr<HugePageBuffer> take()
    {
        std::unique_ptr<HugePageBuffer> ready;
        {
            const std::lock_guard guard(m_lock);
            m_wanted = true; // from the first flood on, the reserve is kept full
            if (!m_ready.empty()) {
                ready = std::move(m_ready.back());
                m_ready.pop_back();
            }
        }
        m_wake.notify_one();
        if (!ready)
            ready = std::make_unique<HugePageBuffer>(HugePageBuffer::kHugePage);
        return ready;
    }

    void giveBack(std::unique_ptr<HugePageBuffer> buffer)
    {
        const std::lock_guard guard(m_lock);
        if (int(m_ready.size()) < HugePageReserve::kReady)
            m_ready.push_back(std::move(buffer));
        // Otherwise it is freed here, when `buffer` goes.
    }

private:
    void work()
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_wake.wait(guard,
                        [this] { return m_stopping || (m_wanted && int(m_ready.size()) < HugePageReserve::kReady); });
            if (m_stopping)
                return;
            guard.unlock();
            std::unique_ptr<HugePageBuffer> buffer;
            try {
                buffer = std::make_unique<HugePageBuffer>(HugePageBuffer::kHugePage);
                fault(*buffer);
            } catch (const std::bad_alloc &) {
                // Out of memory: whoever takes one next allocates it and says so.
            }
            guard.lock();
            if (!buffer) {
                m_wanted = false;
                continue;
            }
            m_ready.push_back(std::move(buffer));
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<HugePageBuffer>> m_ready;
    bool m_wanted = false;
    bool m_stopping = false;
    std::thread m_worker;
};

Reserve &reserve()
{
    static Reserve instance;
    return instance;
}

} // namespace

namespace HugePageReserve {

std::shared_ptr<HugePageBuffer> take()
{
    std::unique_ptr<HugePageBuffer> buffer = reserve().take();
    return std::shared_ptr<HugePageBuffer>(buffer.release(), [](HugePageBuffer *letGo) {
        std::unique_ptr<HugePageBuffer> owned(letGo);
        if (reserveStands)
            reserve().giveBack(std::move(owned));
    });
}

} // namespace HugePageReserve
