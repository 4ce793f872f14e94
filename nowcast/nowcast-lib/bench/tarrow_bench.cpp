// TREC motion estimation on realistic raster pairs: the straightforward
// reference search, the fast path (single-threaded and on every core) and,
// side by side, the fast path alone and with the AVX2 kernels (on 1 and 4
// threads), with time per call, the peak of heap in use during the calls (above what
// was in use before them; also in rasters of doubles of the input's size)
// and the process's peak resident memory.

#include <ozk/Correlator.h>
#include <ozk/TrecAlgorithm.h>
#include <ozk/sample/ReflectivitySequence.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rasters = std::vector<boost::multi_array<double, 2>>;

const Rasters& pairOf(int size)
{
    static std::map<int, Rasters> pairs;
    auto it = pairs.find(size);
    if (it == pairs.end()) {
        ozk::sample::SequenceOptions options;
        options.width = size;
        options.height = size;
        options.frames = 2;
        options.seed = 2024;
        it = pairs.emplace(size, ozk::sample::makeReflectivitySequence(options)).first;
    }
    return it->second;
}

// Heap in use and its peak, counted by the global allocation functions.
std::atomic<long long> g_heap{0};
std::atomic<long long> g_heapPeak{0};

void resetHeapPeak()
{
    g_heapPeak = g_heap.load();
}

void report(benchmark::State& state, int size, long long heapBefore)
{
    const double raster = 8.0 * size * size;
    const double extra = static_cast<double>(g_heapPeak.load() - heapBefore);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["heap_peak_MiB"] = extra / (1024.0 * 1024.0);
    state.counters["heap_peak_rasters"] = extra / raster;
    state.counters["maxrss_MiB"] = usage.ru_maxrss / 1024.0;
}

// One estimate by the algorithm object on the given search path.
void estimate(benchmark::State& state, ozk::SearchPath path, int threads)
{
    const int size = static_cast<int>(state.range(0));
    const Rasters& rasters = pairOf(size);
    const ozk::Grid<double> prev(rasters[0]);
    const ozk::Grid<double> curr(rasters[1]);
    ozk::TrecConf conf;
    conf.m_threads = threads;
    const long long baseline = g_heap.load();
    resetHeapPeak();
    for (auto _ : state) {
        ozk::TrecAlgorithm algorithm(size, size, conf);
        algorithm.calculation()->setSearchPath(path);
        benchmark::DoNotOptimize(algorithm.runTrec(prev, curr));
    }
    report(state, size, baseline);
}

// The front end as the programs call it: fast path, every core, input and
// output rasters copied.
void BM_CorrelatorRun(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const Rasters& rasters = pairOf(size);
    const ozk::TrecConf conf;
    const std::vector<unsigned int> stamps = {0, 900};
    const long long baseline = g_heap.load();
    resetHeapPeak();
    for (auto _ : state) {
        Rasters out;
        ozk::Correlator(&conf).run({}, rasters, stamps, out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, size, baseline);
}

void BM_Reference(benchmark::State& state)
{
    estimate(state, ozk::SearchPath::Reference, 1);
}
void BM_FastSingleThread(benchmark::State& state)
{
    estimate(state, ozk::SearchPath::Fast, 1);
}
void BM_FastAllCores(benchmark::State& state)
{
    estimate(state, ozk::SearchPath::Fast, 0);
}
void BM_Fast(benchmark::State& state)
{
    estimate(state, ozk::SearchPath::Fast, static_cast<int>(state.range(1)));
}
void BM_Vectorised(benchmark::State& state)
{
    estimate(state, ozk::SearchPath::Vectorised, static_cast<int>(state.range(1)));
}

} // namespace

void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const long long now = g_heap += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) { }
    return p;
}

void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    g_heap -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

BENCHMARK(BM_Reference)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastSingleThread)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastAllCores)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
// Today's fast path and the vectorised local search side by side: sizes
// 512 and 1024 on 1 and 4 threads.
BENCHMARK(BM_Fast)->ArgsProduct({{512, 1024}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vectorised)->ArgsProduct({{512, 1024}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrelatorRun)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
