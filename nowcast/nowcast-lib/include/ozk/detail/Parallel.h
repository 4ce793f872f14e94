#pragma once
// Work shared out over threads without any state between calls.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ozk {
namespace detail {
namespace parallel {

inline int workerCount(int requested, int work)
{
    int threads = requested;
    if (threads <= 0)
        threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads < 1)
        threads = 1;
    return std::max(1, std::min(threads, work));
}

// Runs job(i) for i in [0, count) on up to `threads` threads (the caller's
// thread included, and fewer when the system gives no more); the first
// exception of any job is rethrown here.
template <typename Job>
void runParallel(int count, int threads, Job&& job)
{
    threads = workerCount(threads, count);
    if (threads <= 1) {
        for (int i = 0; i < count; ++i)
            job(i);
        return;
    }
    std::atomic<int> next(0);
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&]() {
        try {
            for (int i = next++; i < count; i = next++)
                job(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            // No thread to be had: the threads that started share the jobs.
            break;
        }
    }
    work();
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace parallel
} // namespace detail
} // namespace ozk
