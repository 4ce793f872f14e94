#include <ozk/WorkerPool.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace ozk {

namespace {

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// Stops the shared pool's workers when the process exits.
struct StopAtExit {
    WorkerPool& pool;
    ~StopAtExit() { pool.stop(); }
};

} // namespace

int availableCpus()
{
    // A mask of CPU_SETSIZE bits is too small on machines with more CPUs:
    // the call then fails with EINVAL and the mask grows.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
        if (!set)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0)
            return std::max(1, CPU_COUNT_S(size, set.get()));
        if (errno != EINVAL)
            break;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// One call's jobs. The counters of helpers are guarded by the pool's mutex.
struct WorkerPool::Call {
    Call(int jobs, detail::parallel::JobRef function, int helpers)
        : count(jobs), job(function), openSlots(helpers)
    { }

    void work() noexcept
    {
        try {
            for (int i = next++; i < count; i = next++)
                job(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            next = count;
        }
    }

    bool exhausted() const { return next >= count; }

    const int count;
    const detail::parallel::JobRef job;
    std::atomic<int> next{0};
    int openSlots;
    int helpers = 0;
    std::condition_variable helpersLeft;
    std::mutex failureMutex;
    std::exception_ptr failure;
};

WorkerPool::WorkerPool(int concurrency) : m_concurrency(std::max(1, concurrency)), m_owner(::getpid()) { }

WorkerPool::~WorkerPool()
{
    stop();
}

WorkerPool& WorkerPool::shared()
{
    // Never destroyed: other threads may still call while the process exits.
    static WorkerPool* const pool = new WorkerPool(availableCpus());
    static const StopAtExit stopAtExit{*pool};
    return *pool;
}

void WorkerPool::run(int count, int threads, detail::parallel::JobRef job)
{
    const int limit = threads <= 0 ? m_concurrency : std::min(threads, m_concurrency);
    const int helpers = std::min(limit, count) - 1;
    Call call(count, job, helpers);
    bool queued = false;
    // A child made by fork has none of the workers: it works alone.
    if (helpers > 0 && ::getpid() == m_owner) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started && !m_stopped)
            startWorkers();
        if (!m_stopped && !m_workers.empty()) {
            m_calls.push_back(&call);
            queued = true;
        }
    }
    if (queued) {
        if (helpers == 1)
            m_queued.notify_one();
        else
            m_queued.notify_all();
    }
    call.work();
    if (queued) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto waiting = std::find(m_calls.begin(), m_calls.end(), &call);
        if (waiting != m_calls.end())
            m_calls.erase(waiting);
        call.helpersLeft.wait(lock, [&] { return call.helpers == 0; });
    }
    if (call.failure)
        std::rethrow_exception(call.failure);
}

int WorkerPool::workerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_workers.size());
}

void WorkerPool::stop()
{
    if (::getpid() != m_owner)
        return;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        workers.swap(m_workers);
    }
    m_queued.notify_all();
    for (std::thread& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
}

// Called with the mutex held.
void WorkerPool::startWorkers()
{
    m_started = true;
    try {
        m_workers.reserve(static_cast<std::size_t>(m_concurrency - 1));
        for (int i = 1; i < m_concurrency; ++i)
            m_workers.emplace_back([this] { serve(); });
    } catch (const std::exception&) {
        // No more threads to be had: those that started share the calls.
    }
}

void WorkerPool::serve()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Call* call = nullptr;
        m_queued.wait(lock, [&] { return m_stopped || (call = nextCall()) != nullptr; });
        if (call == nullptr)
            return;
        ++call->helpers;
        lock.unlock();
        call->work();
        lock.lock();
        // Notified under the mutex: the caller may end the call as soon as
        // it sees no helper left.
        if (--call->helpers == 0)
            call->helpersLeft.notify_one();
    }
}

// Called with the mutex held: the oldest call that still has jobs to start
// and room for a helper.
WorkerPool::Call* WorkerPool::nextCall()
{
    while (!m_calls.empty()) {
        Call* call = m_calls.front();
        if (call->exhausted() || call->openSlots <= 0) {
            m_calls.pop_front();
            continue;
        }
        if (--call->openSlots == 0)
            m_calls.pop_front();
        return call;
    }
    return nullptr;
}

} // namespace ozk
