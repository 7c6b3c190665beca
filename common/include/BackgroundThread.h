#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Makes the calling thread one that yields to the window's: work that only
// prepares (memory made ready ahead, memory given back) should never take a
// core from the GUI thread while both want one.
void yieldToTheWindow();

// A named thread of its own that runs jobs one after another, in the order
// they were posted. Queued jobs can be dropped before they start; what a job
// holds it lets go of on this thread. The owner says at stop() whether it
// waits for the job under way and those queued, waits for the job under way
// only, or waits for nothing: then the job under way runs to its end on its
// own (it must hold everything it uses) and the thread ends after it.
class BackgroundThread {
public:
    enum class Priority {
        Normal,
        YieldsToTheWindow, // see yieldToTheWindow()
    };
    enum class Stop {
        RunQueued,     // every job posted runs first
        DropQueued,    // the job under way ends, the others never start
        WaitForNothing // as DropQueued, without waiting for the job under way
    };

    // `name` is what the system's tools show for the thread (up to 15 characters).
    explicit BackgroundThread(const char *name, Priority priority = Priority::Normal,
                              Stop atDestruction = Stop::DropQueued);
    // Stops as said at construction, unless stop() came first.
    ~BackgroundThread();
    BackgroundThread(const BackgroundThread &) = delete;
    BackgroundThread &operator=(const BackgroundThread &) = delete;

    void post(std::function<void()> job);
    // Drops the jobs that have not started; the one under way goes on.
    void cancelQueued();
    // Jobs waiting to start.
    std::size_t queued() const;
    // Returns once no job runs and none waits.
    void waitUntilIdle();
    // Ends the thread as `how` says; later posts are dropped.
    void stop(Stop how);

private:
    struct State;
    static void work(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    Stop m_atDestruction;
    bool m_stopped = false;
};
