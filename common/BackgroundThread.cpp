#include "BackgroundThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

void yieldToTheWindow()
{
    // On Linux a nice value belongs to the thread: this one runs when a core
    // is free, and seldom takes one from the window's.
    constexpr int kNice = 10;
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), kNice);
}

// Shared with the thread, so that a thread left to end on its own after
// WaitForNothing still has its queue and its lock.
struct BackgroundThread::State {
    std::string name;
    Priority priority;
    std::mutex lock;
    std::condition_variable wake; // a job came, or the thread should end
    std::condition_variable idle; // the last job ended
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool stopping = false;
    std::thread thread;
};

BackgroundThread::BackgroundThread(const char *name, Priority priority, Stop atDestruction)
    : m_state(std::make_shared<State>()), m_atDestruction(atDestruction)
{
    m_state->name = std::string(name).substr(0, 15);
    m_state->priority = priority;
    m_state->thread = std::thread([state = m_state] { work(state); });
}

BackgroundThread::~BackgroundThread()
{
    if (!m_stopped)
        stop(m_atDestruction);
}

void BackgroundThread::work(const std::shared_ptr<State> &state)
{
    ::pthread_setname_np(::pthread_self(), state->name.c_str());
    if (state->priority == Priority::YieldsToTheWindow)
        yieldToTheWindow();
    std::unique_lock guard(state->lock);
    for (;;) {
        state->wake.wait(guard, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty())
            return; // stopping, and nothing left to run
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->running = true;
        guard.unlock();
        job();
        job = nullptr; // what it held goes here, off the lock
        guard.lock();
        state->running = false;
        if (state->jobs.empty())
            state->idle.notify_all();
    }
}

void BackgroundThread::post(std::function<void()> job)
{
    {
        const std::lock_guard guard(m_state->lock);
        if (m_state->stopping)
            return;
        m_state->jobs.push_back(std::move(job));
    }
    m_state->wake.notify_one();
}

void BackgroundThread::cancelQueued()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard guard(m_state->lock);
        dropped.swap(m_state->jobs);
        if (!m_state->running)
            m_state->idle.notify_all();
    }
    // What the dropped jobs held goes here, off the lock.
}

std::size_t BackgroundThread::queued() const
{
    const std::lock_guard guard(m_state->lock);
    return m_state->jobs.size();
}

void BackgroundThread::waitUntilIdle()
{
    std::unique_lock guard(m_state->lock);
    m_state->idle.wait(guard, [this] { return !m_state->running && m_state->jobs.empty(); });
}

void BackgroundThread::stop(Stop how)
{
    if (m_stopped)
        return;
    m_stopped = true;
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard guard(m_state->lock);
        m_state->stopping = true;
        if (how != Stop::RunQueued)
            dropped.swap(m_state->jobs);
    }
    m_state->wake.notify_all();
    if (how == Stop::WaitForNothing)
        m_state->thread.detach();
    else
        m_state->thread.join();
}
