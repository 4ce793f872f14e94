#pragma once
// libtarrow's worker threads: one pool per process, shared by every TREC
// estimate that runs on more than one thread, whatever thread calls it.

#include <ozk/detail/Parallel.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ozk {

// CPUs the process may run on (its affinity mask), at least 1.
int availableCpus();

class WorkerPool final : public detail::parallel::Workers {
public:
    // A pool for calls of up to `concurrency` threads each, the caller's
    // thread included: concurrency - 1 workers, started by the first call
    // that wants them. A worker the system does not give leaves its share
    // to the threads that run.
    explicit WorkerPool(int concurrency);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // The process's pool, sized by availableCpus() when first used. Its
    // workers are joined when the process exits; calls after that, and
    // calls in a child process made by fork, run on the caller's thread.
    static WorkerPool& shared();

    int concurrency() const override { return m_concurrency; }
    void run(int count, int threads, detail::parallel::JobRef job) override;

    // Worker threads running now.
    int workerCount() const;

    // Joins the workers; later calls run on the caller's thread.
    void stop();

private:
    struct Call;
    void startWorkers();
    void serve();
    Call* nextCall();

    const int m_concurrency;
    const pid_t m_owner;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_left;
    std::deque<Call*> m_calls;
    std::vector<std::thread> m_workers;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace ozk
