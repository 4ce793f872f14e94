#pragma once
// AVX2 kernels shared by the fast searches (defined in src/VectorSearch.cpp,
// target tarrow_vector), and whether the CPU runs them.

#include <ozk/detail/Parallel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Compiles one function for AVX2; only to be called where
// vectorSearchAvailable().
#define OZK_AVX2 __attribute__((target("avx2")))

namespace ozk {
namespace detail {

// Whether this CPU (and its operating system) runs the AVX2 kernels.
bool vectorSearchAvailable();

// The largest values of a raster pair, and whether every value lies in the
// range that the AVX2 kernels sum exactly: earlier values in [0, 32767],
// later ones at most 32767 (those of 0 or less count as 0).
struct ValueRange {
    bool fits = false;
    std::int64_t largestEarlier = 0;
    std::int64_t largestLater = 0; // 0 where no later value lies above 0
};

ValueRange valueRangeOf(const int* prev, const int* curr, std::ptrdiff_t count,
                        const parallel::Team& team = {});

// The rasters as 16-bit values, the later one's values above 0 only, for
// the cross products of the global search, and how many blocks of 16 of
// their products crossProductsOfLagRow may add up in 32 bits (at least 1);
// false, with both empty, where the CPU lacks AVX2, an earlier value lies
// outside [0, 32767] or a later one above 32767. Each row of X values has
// `padding` zeros on either side: value (x, y) lies at
// y * (X + 2 * padding) + padding + x. `range`, when given, is the pair's.
bool narrowRasters(const int* prev, const int* curr, int X, int Y, int padding,
                   std::vector<std::int16_t>& earlier, std::vector<std::int16_t>& later, int& blocksIn32Bits,
                   const parallel::Team& team = {}, const ValueRange* range = nullptr);

// How far crossProductsOfLagRow reads beyond a stretch's end plus
// dxFirst + lagCount.
constexpr int kLagRowOverreach = 22;

// out[i] += sum of a[x] * b[x + dxFirst + i] over the x of the stretches
// [stretches[2j], stretches[2j + 1]), for i in [0, lagCount): one row of
// earlier values against one row of later ones for lagCount consecutive
// lags, exactly. Each stretch is whole blocks of 16 values, and a and b are
// rows of narrowRasters with zeros far enough beyond both ends: b is read
// from stretch start + dxFirst to stretch end + dxFirst + lagCount +
// kLagRowOverreach.
void crossProductsOfLagRow(const std::int16_t* a, const std::int16_t* b, const int* stretches,
                           int stretchCount, int dxFirst, int lagCount, int blocksIn32Bits,
                           std::int64_t* out);

} // namespace detail
} // namespace ozk
