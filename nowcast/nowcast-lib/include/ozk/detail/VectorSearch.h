#pragma once
// The local search with AVX2 kernels, for the CPUs that have them. Same
// vectors as the fast path (<ozk/detail/FastSearch.h>) to the last bit:
// every sum is an exact integer sum, and every coefficient is formed from
// them by the shared functions of <ozk/detail/CrossCorrelation.h>, in the
// same order, without contraction.
//
// Defined in src/VectorSearch.cpp, which every library instantiating the
// TREC templates links (target tarrow_vector); only the kernels are compiled
// for AVX2, and only called where the CPU runs AVX2.

#include <ozk/detail/FastSearch.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozk {
namespace detail {

// Receives the local vector (u, v) of the box centred at (cx, cy).
struct LocalVectorSink {
    void* context;
    void (*emit)(void* context, int cx, int cy, int u, int v);
};

// Whether this CPU (and its operating system) runs the AVX2 kernels.
bool vectorSearchAvailable();

// Local vectors of every lattice box, as fastLocalSearch gives them, with
// sink.emit called from the worker threads once per box whose search
// accepted a lag. Returns false, having emitted nothing, when the kernels
// cannot give the exact result: no AVX2, an earlier value outside
// [0, 32767], a later value above 32767, a box row of products beyond 32
// bits, boxes that leave the raster, or a threshold not above 0. The caller
// then takes the fast path.
bool vectorLocalSearch(const int* prev, const int* curr, int X, int Y, const LatticeSetup& setup, int threads,
                       const LocalVectorSink& sink);

// The rasters as 16-bit values, the later one's values above 0 only, for
// the cross products of the global search; false, with both empty, where
// the CPU lacks AVX2, an earlier value lies outside [0, 32767] or a later
// one above 32767.
bool narrowRasters(const int* prev, const int* curr, std::ptrdiff_t count, std::vector<std::int16_t>& earlier,
                   std::vector<std::int16_t>& later);

// Sum of a[i] * b[i] for i in [0, count), exact, for values in [0, 32767];
// only where narrowRasters() succeeded.
std::int64_t crossProducts16(const std::int16_t* a, const std::int16_t* b, int count);

} // namespace detail
} // namespace ozk
