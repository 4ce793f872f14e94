#pragma once
// AVX2 kernels shared by the fast searches (defined in src/VectorSearch.cpp,
// target tarrow_vector), and whether the CPU runs them.

#include <ozk/detail/Parallel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozk {
namespace detail {

// Whether this CPU (and its operating system) runs the AVX2 kernels.
bool vectorSearchAvailable();

// The rasters as 16-bit values, the later one's values above 0 only, for
// the cross products of the global search, and how many blocks of 16 of
// their products crossProducts16 may add up in 32 bits (at least 1); false,
// with both empty, where the CPU lacks AVX2, an earlier value lies outside
// [0, 32767] or a later one above 32767.
bool narrowRasters(const int* prev, const int* curr, std::ptrdiff_t count, std::vector<std::int16_t>& earlier,
                   std::vector<std::int16_t>& later, int& blocksIn32Bits, const parallel::Team& team = {});

// Sum of a[i] * b[i] for i in [0, count), exact, for values in [0, 32767]
// whose products of pairs, added up over `blocksIn32Bits` blocks of 16,
// stay within 32 bits; only where narrowRasters() succeeded.
std::int64_t crossProducts16(const std::int16_t* a, const std::int16_t* b, int count, int blocksIn32Bits = 1);

} // namespace detail
} // namespace ozk
