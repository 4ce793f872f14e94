// Speed of the COTREC correction and of backward advection on 1024 x 1024
// fields.
#include "Advection.h"
#include "Cotrec.h"
#include "Grid"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Side of every grid here; the grids must agree in size, or the measured functions return without
// doing anything.
const int kSide = 1024;

// A smooth motion field: a rotation plus a divergent part, a few cells per
// step at most.
void motionField(Grid::Grid<double>& u, Grid::Grid<double>& v)
{
    const double c = kSide / 2.0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Offsets run from -1 to just under 1, which keeps each component within 2.5 cells. At
            // x = 512, y = 0 the offsets are 0 and -1, giving u = 2.0 and v about -0.21.
            const double dx = (x - c) / c;
            const double dy = (y - c) / c;
            u.set(x, y, -2.0 * dy + 0.5 * std::sin(3.0 * dx));
            v.set(x, y, 2.0 * dx + 0.5 * std::cos(2.0 * dy));
        }
}

void reflectivity(Grid::Grid<double>& g)
{
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            g.set(x, y, 30.0 + 20.0 * std::sin(x / 37.0) * std::cos(y / 53.0));
}

// Grids are allocated and filled outside the timed loop. The iteration count is fixed at 1, so the
// reported time is that of a single call.
void BM_Cotrec(benchmark::State& state)
{
    Grid::Grid<double> u(kSide, kSide);
    Grid::Grid<double> v(kSide, kSide);
    motionField(u, v);
    Grid::Grid<double> uOut(kSide, kSide);
    Grid::Grid<double> vOut(kSide, kSide);
    for (auto _ : state) {
        cotrec(&u, &v, &uOut, &vOut);
        benchmark::DoNotOptimize(uOut.getGrid());
    }
}
BENCHMARK(BM_Cotrec)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BwdAdvect(benchmark::State& state)
{
    Grid::Grid<double> u(kSide, kSide);
    Grid::Grid<double> v(kSide, kSide);
    motionField(u, v);
    Grid::Grid<double> source(kSide, kSide);
    reflectivity(source);
    Grid::Grid<double> out(kSide, kSide);
    // Arguments arrive by position: the first of each Args pair is the step count, the second
    // selects bicubic, in the order of ArgNames.
    const int steps = static_cast<int>(state.range(0));
    const int bicubic = static_cast<int>(state.range(1));
    for (auto _ : state) {
        bwdAdvect(&source, &u, &v, steps, 0.0, bicubic, &out);
        benchmark::DoNotOptimize(out.getGrid());
    }
}
BENCHMARK(BM_BwdAdvect)
    ->ArgNames({"steps", "bicubic"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
