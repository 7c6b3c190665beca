#include "ReleaseBeside.h"

#include "BackgroundThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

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
