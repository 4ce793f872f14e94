/*
 * Checks that the parallel helpers run each job and cover each index exactly once, for varied
 * thread counts and range sizes, and even when the system refuses new threads. Jobs count their
 * own runs in a vector, one element per job, so the counters need no lock. The last test shrinks
 * the address space of a child process and reads the outcome from its exit code.
 */
#include <ozk/WorkerPool.h>
#include <ozk/detail/Parallel.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ozk {
namespace {

using detail::parallel::runParallel;
using detail::parallel::Team;

// Calls on the process's pool, at most `threads` threads each.
Team onSharedPool(int threads)
{
    return {&WorkerPool::shared(), threads};
}

#if !defined(__SANITIZE_ADDRESS__)
// Address space the process has mapped now, in bytes (0 when unknown).
rlim_t mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number follows the 7 characters of "VmSize:" and is in kB; strtoull skips the blanks
    // before it.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<rlim_t>(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
    return 0;
}
#endif

TEST(Parallel, EveryJobRunsOnceWhateverTheThreadCount)
{
    // 64 threads is more than the 37 jobs.
    for (const int threads : {0, 1, 3, 64}) {
        std::vector<int> runs(37, 0);
        runParallel(onSharedPool(threads), static_cast<int>(runs.size()), [&](int i) { ++runs[i]; });
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; })) << threads;
    }
}

TEST(Parallel, RangesCoverEveryIndexOnce)
{
    const std::ptrdiff_t grain = 7;
    // The counts lie around multiples of the grain: 22 splits into 7, 7, 7 and a last range of 1.
    for (const std::ptrdiff_t count : {0, 1, 6, 7, 8, 22, 700}) {
        std::vector<int> seen(static_cast<std::size_t>(count), 0);
        detail::parallel::forRanges(onSharedPool(4), count, grain,
                                    [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                                        EXPECT_EQ(begin % grain, 0);
                                        EXPECT_LE(end - begin, grain);
                                        for (std::ptrdiff_t i = begin; i < end; ++i)
                                            ++seen[static_cast<std::size_t>(i)];
                                    });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << count;
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Leaves too little address space for the stack of another thread, runs
// jobs on four threads and exits 0 when every job ran once.
[[noreturn]] void runWithoutRoomForThreads()
{
    // Exit codes tell the failures apart: 2 for an unknown size, 3 for a refused limit, 4 for a
    // job missed or repeated.
    const rlim_t mapped = mappedBytes();
    if (mapped == 0)
        std::exit(2);
    rlimit limit;
    // Leaves 2 MiB of headroom. The limit has to be in force before this function first asks for
    // the pool.
    limit.rlim_cur = mapped + (2u << 20);
    limit.rlim_max = limit.rlim_cur;
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::exit(3);
    std::vector<int> runs(16, 0);
    runParallel(onSharedPool(4), static_cast<int>(runs.size()), [&](int i) { ++runs[i]; });
    std::exit(std::all_of(runs.begin(), runs.end(), [](int n) { return n == 1; }) ? 0 : 4);
}
#endif

TEST(Parallel, JobsStillRunWhenNoThreadCanBeStarted)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings need the address space this test takes away";
#else
    // This style runs the test binary afresh for the child, so it does not inherit a pool that
    // earlier tests already used. The lowered limit ends with the child.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(runWithoutRoomForThreads(), testing::ExitedWithCode(0), "");
#endif
}

} // namespace
} // namespace ozk
