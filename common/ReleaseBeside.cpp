#include "ReleaseBeside.h"

#include "BackgroundThread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A step small enough that a map change waiting behind it waits a millisecond or two.
constexpr std::size_t kReleaseStep = std::size_t(8) << 20;

class Releaser {
public:
    Releaser() : m_worker([this] { work(); }) {}
    ~Releaser()
    {
        {
            const std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    void post(std::function<void()> release)
    {
        {
            const std::lock_guard guard(m_lock);
            m_jobs.push_back(std::move(release));
        }
        m_wake.notify_one();
    }

private:
    void work()
    {
        yieldToTheWindow();
        std::unique_lock guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
            // What is still waiting at the end is let go before the thread ends.
            while (!m_jobs.empty()) {
                std::function<void()> job = std::move(m_jobs.front());
                m_jobs.pop_front();
                guard.unlock();
                job();
                job = nullptr; // what it held goes here, off the lock
                guard.lock();
            }
            if (m_stopping)
                return;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace

void releaseBeside(std::function<void()> release)
{
    static Releaser releaser;
    releaser.post(std::move(release));
}

void releasePages(const void *data, std::size_t size)
{
    // Only whole pages inside the range: the ends may share a page with
    // memory that is still in use.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + size) & ~(page - 1);
    for (std::uintptr_t at = begin; at < end; at += kReleaseStep)
        ::madvise(reinterpret_cast<void *>(at), std::min<std::uintptr_t>(kReleaseStep, end - at), MADV_DONTNEED);
}
