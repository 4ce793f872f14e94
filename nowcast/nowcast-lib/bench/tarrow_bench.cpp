// TREC motion estimation on realistic raster pairs: the straightforward
// reference search and the fast path, single-threaded and on every core,
// with time per call and peak resident memory.

#include <ozk/Correlator.h>
#include <ozk/TrecAlgorithm.h>
#include <ozk/sample/ReflectivitySequence.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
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

// Peak resident memory since the last reset, in bytes (Linux).
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib * 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0.0;
}

void report(benchmark::State& state, int size, double baseline)
{
    const double raster = 8.0 * size * size;
    const double peak = peakMemory();
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    state.counters["extra_rasters"] = (peak - baseline) / raster;
}

// Motion estimation through the front end, as the programs call it.
void fastPath(benchmark::State& state, int threads)
{
    const int size = static_cast<int>(state.range(0));
    const Rasters& rasters = pairOf(size);
    ozk::TrecConf conf;
    conf.m_threads = threads;
    const std::vector<unsigned int> stamps = {0, 900};
    resetPeakMemory();
    const double baseline = peakMemory();
    for (auto _ : state) {
        Rasters out;
        ozk::Correlator(&conf).run({}, rasters, stamps, out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, size, baseline);
}

void reference(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const Rasters& rasters = pairOf(size);
    const ozk::Grid<double> prev(rasters[0]);
    const ozk::Grid<double> curr(rasters[1]);
    ozk::TrecConf conf;
    conf.m_threads = 1;
    resetPeakMemory();
    const double baseline = peakMemory();
    for (auto _ : state) {
        ozk::TrecAlgorithm algorithm(size, size, conf);
        algorithm.calculation()->setLocalSearch(ozk::LocalSearch::Reference);
        benchmark::DoNotOptimize(algorithm.runTrec(prev, curr));
    }
    report(state, size, baseline);
}

void BM_Reference(benchmark::State& state) { reference(state); }
void BM_FastSingleThread(benchmark::State& state) { fastPath(state, 1); }
void BM_FastAllCores(benchmark::State& state) { fastPath(state, 0); }

} // namespace

BENCHMARK(BM_Reference)->Arg(256)->Arg(512)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastSingleThread)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastAllCores)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
