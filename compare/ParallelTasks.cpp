/*
 * Hands out task indices from one atomic counter to helper threads and to the caller's own thread,
 * each taking the next index until the count runs out or a task throws. The first exception is
 * kept under a lock and thrown again once every thread has joined.
 */
#include "ParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void runParallel(qsizetype count, int threads, const std::function<void(qsizetype)> &task)
{
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        for (qsizetype i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    // One fewer than min(threads, count), since the caller's thread works too, capped at 64; e.g.
    // threads 8 and count 3 give 2 helpers.
    const qsizetype helpers = std::clamp<qsizetype>(std::min<qsizetype>(threads, count) - 1, 0, 64);
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(helpers));
    for (qsizetype h = 0; h < helpers; ++h) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break; // fewer threads: the caller's does the rest
        }
    }
    work();
    for (std::thread &thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

int comparisonThreads()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}
