/*
 * Exercises runParallel on private pools and on the process-wide shared one: results and
 * exceptions under concurrent callers, thread bounds, nesting, sizing from the CPU affinity mask,
 * process exit and fork. Jobs write into slots picked by their index, and the calling thread
 * checks these once runParallel has returned. Cases that alter or end the process run in a child,
 * whose exit status carries the verdict.
 */
#include <ozk/WorkerPool.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ozk {
namespace {

using detail::parallel::runParallel;
using detail::parallel::Team;

std::uint64_t valueOf(int caller, int round, int job)
{
    // The three numbers occupy separate bit ranges while round and job stay below 2^20: caller 1,
    // round 2, job 3 gives 2^40 + 2^21 + 3. Multiplying by an odd constant and the xor-shift are
    // both reversible, so different triples keep different values and a result landing in the
    // wrong slot or call shows up.
    std::uint64_t x = (static_cast<std::uint64_t>(caller) << 40) ^ (static_cast<std::uint64_t>(round) << 20) ^
        static_cast<std::uint64_t>(job);
    x *= 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
}

// Threads of this process now (its entries in /proc/self/task).
int threadsOfProcess()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count;
}

TEST(WorkerPool, ConcurrentCallersGetTheirOwnResultsAndTheirOwnFailures)
{
    // Callers of odd number fail at one job of each round; the others
    // compute. Every caller must see exactly its own outcome.
    WorkerPool pool(4);
    const int callers = 12;
    const int rounds = 20;
    const int jobs = 257;
    // Each caller thread writes only its own element, so no lock is needed; the main thread reads
    // them after the joins.
    std::vector<std::string> problems(callers);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int round = 0; round < rounds && problems[caller].empty(); ++round) {
                // Bounds of 0 to 3 threads are mixed on one pool; 0 sets no bound below the pool's
                // size.
                const Team team{&pool, caller % 4};
                // Caller 3 in round 2 fails at job (93 + 14) % 257 = 107. Even callers get -1,
                // which no job index equals.
                const int failing = caller % 2 == 1 ? (caller * 31 + round * 7) % jobs : -1;
                // The text is unique to caller and round, so an exception delivered to another
                // caller, or left over from an earlier round, is told apart.
                const std::string failure = std::to_string(caller) + "/" + std::to_string(round);
                std::vector<std::uint64_t> out(jobs, 0);
                try {
                    runParallel(team, jobs, [&](int i) {
                        if (i == failing)
                            throw std::runtime_error(failure);
                        out[i] = valueOf(caller, round, i);
                    });
                    if (failing >= 0)
                        problems[caller] = "no exception in round " + failure;
                } catch (const std::runtime_error& e) {
                    if (e.what() != failure)
                        problems[caller] = "exception " + std::string(e.what()) + " in round " + failure;
                }
                // After a failure the contents of out are not checked, only the exception is.
                if (failing < 0)
                    for (int i = 0; i < jobs; ++i)
                        if (out[i] != valueOf(caller, round, i))
                            problems[caller] = "job " + std::to_string(i) + " of round " + failure;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int caller = 0; caller < callers; ++caller)
        EXPECT_EQ(problems[caller], "") << "caller " << caller;
}

TEST(WorkerPool, ThreadsOfOneCallStayWithinItsBoundAndThePoolSize)
{
    WorkerPool pool(5);
    struct Case {
        int threads;
        int most;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{0, 5}, Case{64, 5}}) {
        std::mutex mutex;
        std::set<std::thread::id> seen;
        std::atomic<int> running{0};
        std::atomic<int> mostRunning{0};
        runParallel(Team{&pool, c.threads}, 400, [&](int) {
            const int now = ++running;
            int most = mostRunning.load();
            // Raises the maximum without a lock: a failed exchange reloads most, and the loop ends
            // once another thread has stored a value at least as large as now.
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) { }
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.insert(std::this_thread::get_id());
            }
            // Gives other threads a chance to be inside a job at the same time, so that an
            // exceeded bound is more likely to be seen.
            std::this_thread::yield();
            --running;
        });
        // Only upper bounds are checked, since scheduling may let fewer threads take part.
        EXPECT_LE(static_cast<int>(seen.size()), c.most) << "threads " << c.threads;
        EXPECT_LE(mostRunning.load(), c.most) << "threads " << c.threads;
        if (c.threads == 1) {
            EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
    // The calling thread counts towards the size of 5, which leaves at most 4 workers.
    EXPECT_LE(pool.workerCount(), 4);
}

TEST(WorkerPool, NestedCallsFinishWhileEveryWorkerIsBusy)
{
    // Sixteen outer jobs compete for three threads and each opens another call on the same pool;
    // if an inner call had to wait for a free worker, this would deadlock.
    WorkerPool pool(3);
    std::vector<std::int64_t> sums(16, 0);
    runParallel(Team{&pool, 0}, static_cast<int>(sums.size()), [&](int outer) {
        std::vector<std::int64_t> parts(100, 0);
        runParallel(Team{&pool, 0}, static_cast<int>(parts.size()),
                    [&](int inner) { parts[inner] = outer * inner; });
        for (const std::int64_t part : parts)
            sums[outer] += part;
    });
    // The inner indices 0 to 99 add up to 4950, so outer job 3 must give 14850.
    for (int outer = 0; outer < static_cast<int>(sums.size()); ++outer)
        EXPECT_EQ(sums[outer], outer * 4950) << outer;
}

// In a process of its own: limits the affinity to at most two CPUs, checks
// that a call bounded to one thread starts no worker and that the shared
// pool takes its size from the mask; exits 0 when all holds.
[[noreturn]] void sizeSharedPoolUnderAffinity()
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        std::exit(2);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int cpus = 0;
    // Takes the lowest allowed CPUs. With only one allowed, cpus is 1 and the checks below expect
    // no worker at all.
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++cpus;
        }
    }
    // Must come before the first use of the shared pool here, whose size is expected to follow
    // this mask.
    if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0)
        std::exit(3);
    if (availableCpus() != cpus)
        std::exit(4);
    const int before = threadsOfProcess();
    std::vector<int> runs(64, 0);
    runParallel(Team{&WorkerPool::shared(), 1}, static_cast<int>(runs.size()), [&](int i) { ++runs[i]; });
    if (threadsOfProcess() != before || WorkerPool::shared().workerCount() != 0)
        std::exit(5);
    if (WorkerPool::shared().concurrency() != cpus)
        std::exit(6);
    runParallel(Team{&WorkerPool::shared(), 0}, static_cast<int>(runs.size()), [&](int i) { ++runs[i]; });
    // With two CPUs, one worker joins the calling thread.
    if (WorkerPool::shared().workerCount() != cpus - 1 || threadsOfProcess() != before + cpus - 1)
        std::exit(7);
    // Each job ran once in either call, hence 2.
    std::exit(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 2; }) ? 0 : 8);
}

TEST(WorkerPool, SharedPoolIsSizedByTheCpusTheProcessMayRunOn)
{
    // This style runs the test binary anew for the child, so it starts without threads or a shared
    // pool left by earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(sizeSharedPoolUnderAffinity(), testing::ExitedWithCode(0), "");
}

// In a process of its own: threads keep calling on the shared pool while
// the process exits.
[[noreturn]] void exitWhileCallsRun()
{
    struct Shared {
        std::atomic<int> calls{0};
    };
    // Left to the end of the process: the callers use it during the exit.
    Shared* shared = new Shared;
    for (int t = 0; t < 4; ++t) {
        std::thread([shared] {
            for (;;) {
                std::int64_t sums[32] = {};
                runParallel(Team{&WorkerPool::shared(), 0}, 32, [&](int i) { sums[i] = i; });
                ++shared->calls;
            }
        }).detach();
    }
    // Waits for 40 finished calls, so the pool is in use when std::exit runs the static
    // destructors.
    while (shared->calls < 40)
        std::this_thread::yield();
    std::exit(0);
}

TEST(WorkerPool, ProcessExitsCleanlyWhileCallsRun)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(exitWhileCallsRun(), testing::ExitedWithCode(0), "");
}

TEST(WorkerPool, ChildOfForkWorksAloneAndExits)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "the leak check at the child's exit waits for allocator locks that other threads held at the fork";
#endif
    std::vector<int> runs(64, 0);
    // Puts the shared pool to use before the fork: the child inherits its state, but fork copies
    // only the calling thread.
    runParallel(Team{&WorkerPool::shared(), 0}, static_cast<int>(runs.size()), [&](int i) { ++runs[i]; });
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child's copy of runs starts at 1 for each job and must reach 2.
        runParallel(Team{&WorkerPool::shared(), 0}, static_cast<int>(runs.size()), [&](int i) { ++runs[i]; });
        // Static destruction stops the pool: the parent's workers are not here.
        std::exit(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 2; }) ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // WNOHANG returns 0 while the child runs, so a hang becomes a failure after 60 seconds instead
    // of blocking the suite.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    // The exit code is meaningful only after a normal exit; death by a signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace ozk
