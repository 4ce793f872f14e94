// The spatial decay with AVX2 kernels. A target takes, for every source in
// its window, sum + w, u + w * pu and v + w * pv, each rounded once (no
// contraction) and in the order of the straightforward spreading. A source
// that does not spread contributes w * 0 = +0, which leaves every sum as it
// is: a sum that starts at +0 never becomes -0.

#include <ozk/detail/VectorDecay.h>

#include <ozk/detail/TrecCalculation.h>
#include <ozk/detail/VectorKernels.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace ozk {
namespace detail {

namespace {

constexpr int kBlock = 16; // targets per step, four vectors of four

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

DecaySources::DecaySources(int columns, int firstRow, int lastRow, int left, int right, double uniformU,
                           double uniformV)
    : m_columns(columns),
      m_firstRow(firstRow),
      m_right(right),
      m_stride(static_cast<std::size_t>(right) + columns + left + kBlock),
      m_values(m_stride * 3 * static_cast<std::size_t>(lastRow > firstRow ? lastRow - firstRow : 0), 0.0),
      m_uniformU(uniformU),
      m_uniformV(uniformV),
      m_others((static_cast<std::size_t>(columns) + 1) *
                   static_cast<std::size_t>(lastRow > firstRow ? lastRow - firstRow : 0),
               0)
{ }

bool DecaySources::setRow(int m, const int* flags, const double* u, const double* v)
{
    double* f = row(m, 0);
    double* pu = row(m, 1);
    double* pv = row(m, 2);
    int* others = m_others.data() + static_cast<std::size_t>(m - m_firstRow) * (m_columns + 1);
    bool every = true;
    for (int n = 0; n < m_columns; ++n) {
        const bool spreads = flags[n] != NotFilled;
        every = every && spreads;
        f[n] = spreads ? 1.0 : 0.0;
        pu[n] = spreads ? u[n] : 0.0;
        pv[n] = spreads ? v[n] : 0.0;
        const bool uniform = spreads && sameBits(u[n], m_uniformU) && sameBits(v[n], m_uniformV);
        others[n + 1] = others[n] + (uniform ? 0 : 1);
    }
    return every;
}

bool DecaySources::uniform(int m, int from, int to) const
{
    const int* others = m_others.data() + static_cast<std::size_t>(m - m_firstRow) * (m_columns + 1);
    return others[to] == others[from];
}

double decayGathered(double start, double value, int y, int m0, int m1, const double* weights,
                     std::ptrdiff_t weightStride, int up, int left, int right)
{
    double sum = start;
    for (int m = m0; m < m1; ++m) {
        const double* row = weights + (y - m + up) * weightStride + left;
        for (int ox = right; ox >= -left; --ox)
            sum = sum + row[ox] * value;
    }
    return sum;
}

namespace {

// Targets [x, x + kBlock) of one row; without `Weights`, the sums of the
// weights are left as they are.
template <bool Weights>
OZK_AVX2 inline void gatherBlock(double* sums, double* u, double* v, int columns, int x, int y, int m0,
                                 int m1, const DecaySources& sources, const double* weights,
                                 std::ptrdiff_t weightStride, int up, int left, int right)
{
    __m256i masks[4];
    __m256d s[4];
    __m256d pu[4];
    __m256d pv[4];
    for (int g = 0; g < 4; ++g) {
        const int first = x + 4 * g;
        masks[g] = _mm256_cmpgt_epi64(_mm256_set1_epi64x(columns - first), _mm256_setr_epi64x(0, 1, 2, 3));
        if constexpr (Weights)
            s[g] = _mm256_maskload_pd(sums + first, masks[g]);
        pu[g] = _mm256_maskload_pd(u + first, masks[g]);
        pv[g] = _mm256_maskload_pd(v + first, masks[g]);
    }
    for (int m = m0; m < m1; ++m) {
        const double* row = weights + (y - m + up) * weightStride + left;
        const double* f = sources.flags(m) + x;
        const double* su = sources.u(m) + x;
        const double* sv = sources.v(m) + x;
        // Sources from left to right: offsets from right down to -left.
        for (int ox = right; ox >= -left; --ox) {
            const __m256d w = _mm256_broadcast_sd(row + ox);
            for (int g = 0; g < 4; ++g) {
                const int n = 4 * g - ox;
                if constexpr (Weights)
                    s[g] = _mm256_add_pd(s[g], _mm256_mul_pd(w, _mm256_loadu_pd(f + n)));
                pu[g] = _mm256_add_pd(pu[g], _mm256_mul_pd(w, _mm256_loadu_pd(su + n)));
                pv[g] = _mm256_add_pd(pv[g], _mm256_mul_pd(w, _mm256_loadu_pd(sv + n)));
            }
        }
    }
    for (int g = 0; g < 4; ++g) {
        const int first = x + 4 * g;
        if constexpr (Weights)
            _mm256_maskstore_pd(sums + first, masks[g], s[g]);
        _mm256_maskstore_pd(u + first, masks[g], pu[g]);
        _mm256_maskstore_pd(v + first, masks[g], pv[g]);
    }
}

} // namespace

OZK_AVX2 void gatherDecayRow(double* sums, double* u, double* v, int columns, int y, int m0, int m1,
                             const DecaySources& sources, const double* weights, std::ptrdiff_t weightStride,
                             int up, int left, int right, const DecayWhole* whole)
{
    for (int x = 0; x < columns; x += kBlock) {
        // Every source of these targets lies in the raster and spreads.
        if (whole != nullptr && x - right >= 0 && x + kBlock - 1 + left < columns) {
            bool uniform = true;
            for (int m = m0; m < m1 && uniform; ++m)
                uniform = sources.uniform(m, x - right, x + kBlock + left);
            if (uniform) {
                std::fill(u + x, u + x + kBlock, whole->u);
                std::fill(v + x, v + x + kBlock, whole->v);
            } else {
                gatherBlock<false>(sums, u, v, columns, x, y, m0, m1, sources, weights, weightStride, up,
                                   left, right);
            }
            std::fill(sums + x, sums + x + kBlock, whole->weights);
        } else {
            gatherBlock<true>(sums, u, v, columns, x, y, m0, m1, sources, weights, weightStride, up, left,
                              right);
        }
    }
}

} // namespace detail
} // namespace ozk
