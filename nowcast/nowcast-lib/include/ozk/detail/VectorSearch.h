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
#include <ozk/detail/VectorKernels.h>

namespace ozk {
namespace detail {

// Receives the local vector (u, v) of the box centred at (cx, cy).
struct LocalVectorSink {
    void* context;
    void (*emit)(void* context, int cx, int cy, int u, int v);
};

// Local vectors of every lattice box, as fastLocalSearch gives them, with
// sink.emit called from the worker threads once per box whose search
// accepted a lag. Returns false, having emitted nothing, when the kernels
// cannot give the exact result: no AVX2, an earlier value outside
// [0, 32767], a later value above 32767, a box row of products beyond 32
// bits, boxes that leave the raster, or a threshold not above 0. The caller
// then takes the fast path. The lag (hintU, hintV), one likely near many
// boxes' best (the global vector), only makes the search faster; every hint
// gives the same vectors. `later`, when given, holds the sums of curr, and
// `range` the pair's value range.
bool vectorLocalSearch(const int* prev, const int* curr, int X, int Y, const LatticeSetup& setup,
                       const parallel::Team& team, const LocalVectorSink& sink, int hintU = 0, int hintV = 0,
                       const fast_search::LaterSums* later = nullptr, const ValueRange* range = nullptr);

} // namespace detail
} // namespace ozk
