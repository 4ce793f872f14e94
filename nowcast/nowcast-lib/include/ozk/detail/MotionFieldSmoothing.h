#pragma once
// Smoothing chain of the TREC calculation: outlier filter, lattice fill,
// global blend, spatial decay and temporal blend, with the direction
// functions the filters use. Included by <ozk/detail/TrecCalculation.h>.

#include <ozk/detail/Parallel.h>
#include <ozk/detail/TrecCalculation.h>
#include <ozk/detail/VectorDecay.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ozk {
namespace detail {

// Mean of the vectors that `counts(index, u, v)` admits; false, with means
// 0, when it admits none.
template <typename GridD, typename Counts>
bool meanOf(const GridD& u, const GridD& v, double& meanU, double& meanV, int& count, Counts&& counts)
{
    meanU = 0.0;
    meanV = 0.0;
    count = 0;
    double sumU = 0.0;
    double sumV = 0.0;
    for (int i = 0; i < u.size(); ++i) {
        const double x = u.get(i);
        const double y = v.get(i);
        if (!counts(i, x, y))
            continue;
        sumU += x;
        sumV += y;
        ++count;
    }
    if (count < 1)
        return false;
    meanU = sumU / count;
    meanV = sumV / count;
    return true;
}

// The largest whole vector component that meanOfWhole adds up in any
// order: 2^21, so that a sum of at most 2^31 of them stays below 2^53.
constexpr double kLargestExactComponent = 2097152.0;

// meanOf on a team. Ranges of vectors add up on their own where every
// vector admitted is whole and at most kLargestExactComponent in size: then
// every sum of them is an integer below 2^53, exact in any order, and the
// means are meanOf's to the bit. Otherwise meanOf's one pass in order.
template <typename GridD, typename Counts>
bool meanOfWhole(const parallel::Team& team, const GridD& u, const GridD& v, double& meanU, double& meanV,
                 int& count, Counts&& counts)
{
    struct Part {
        double u = 0.0;
        double v = 0.0;
        int count = 0;
        bool whole = true;
    };
    const std::ptrdiff_t grain = parallel::kGridGrain;
    std::vector<Part> parts(static_cast<std::size_t>((u.size() + grain - 1) / grain));
    parallel::forRanges(team, u.size(), grain, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        Part part;
        for (int i = static_cast<int>(begin); i < static_cast<int>(end); ++i) {
            const double x = u.get(i);
            const double y = v.get(i);
            if (!counts(i, x, y))
                continue;
            part.whole = part.whole && x == std::trunc(x) && y == std::trunc(y) &&
                std::fabs(x) <= kLargestExactComponent && std::fabs(y) <= kLargestExactComponent;
            part.u += x;
            part.v += y;
            ++part.count;
        }
        parts[static_cast<std::size_t>(begin / grain)] = part;
    });
    double sumU = 0.0;
    double sumV = 0.0;
    count = 0;
    for (const Part& part : parts) {
        if (!part.whole)
            return meanOf(u, v, meanU, meanV, count, counts);
        sumU += part.u;
        sumV += part.v;
        count += part.count;
    }
    meanU = 0.0;
    meanV = 0.0;
    if (count < 1)
        return false;
    meanU = sumU / count;
    meanV = sumV / count;
    return true;
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::smoothMotionField(const double& globalU, const double& globalV,
                                                            GridT<double>* field_x, GridT<double>* field_y,
                                                            const GridT<double>* prev_field_x,
                                                            const GridT<double>* prev_field_y)
{
    if constexpr (Policy::check_preconditions) {
        OZK_REQUIRE(field_x != nullptr && field_x->size() == m_grid_size);
        OZK_REQUIRE(field_y != nullptr && field_y->size() == m_grid_size);
    }
    if (m_spatial_filtering == GLOBAL)
        filterMotionField(m_work_u.get(), m_work_v.get());
    else if (m_spatial_filtering == LOCAL)
        filterMotionFieldLocal(m_work_u.get(), m_work_v.get());

    fillLattice();

    if (m_global_weight > 0.0) {
        const double g = m_global_weight;
        double* u = m_work_u->getGrid();
        double* v = m_work_v->getGrid();
        int* flags = m_fill->getGrid();
        parallel::forRanges(team(), m_grid_size, parallel::kGridGrain,
                            [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                                for (std::ptrdiff_t i = begin; i < end; ++i) {
                                    if (flags[i] != NotFilled) {
                                        u[i] = (u[i] + g * globalU) / (1.0 + g);
                                        v[i] = (v[i] + g * globalV) / (1.0 + g);
                                    } else {
                                        u[i] = globalU;
                                        v[i] = globalV;
                                        flags[i] = FilledFromGlobal;
                                    }
                                }
                            });
    }

    if (m_spatial_decay <= 0) {
        parallel::copyOn(team(), m_work_u->getGrid(), m_grid_size, field_x->getGrid());
        parallel::copyOn(team(), m_work_v->getGrid(), m_grid_size, field_y->getGrid());
    } else {
        spreadWithDecay(field_x, field_y, globalU, globalV);
    }

    if (m_temporal_method != NO_TEMPORAL_SMOOTHING && prev_field_x != nullptr && prev_field_y != nullptr) {
        if constexpr (Policy::check_preconditions) {
            OZK_REQUIRE(prev_field_x->size() == m_grid_size && prev_field_x->sizeX() == m_grid_size_x);
            OZK_REQUIRE(prev_field_y->size() == m_grid_size && prev_field_y->sizeX() == m_grid_size_x);
        }
        blendWithHistory(field_x, prev_field_x);
        blendWithHistory(field_y, prev_field_y);
    }
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::fillLattice()
{
    if (m_box_spacing == 1) {
        const bool* valid = m_valid->getGrid();
        int* flags = m_fill->getGrid();
        parallel::forRanges(team(), m_grid_size, parallel::kGridGrain,
                            [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                                for (std::ptrdiff_t i = begin; i < end; ++i)
                                    if (valid[i])
                                        flags[i] = FilledFromLocal;
                            });
        return;
    }
    const int r = m_box_spacing / 2;
    for (int cy = m_lattice_y_first; cy <= m_lattice_y_last; cy += m_box_spacing) {
        for (int cx = m_lattice_x_first; cx <= m_lattice_x_last; cx += m_box_spacing) {
            if (!m_valid->get(cx, cy))
                continue;
            const double u = m_work_u->get(cx, cy);
            const double v = m_work_v->get(cx, cy);
            const int y1 = std::min(m_grid_size_y - 1, cy + r);
            const int x1 = std::min(m_grid_size_x - 1, cx + r);
            for (int y = std::max(0, cy - r); y <= y1; ++y) {
                for (int x = std::max(0, cx - r); x <= x1; ++x) {
                    m_work_u->set(x, y, u);
                    m_work_v->set(x, y, v);
                    m_fill->set(x, y, FilledFromLocal);
                }
            }
        }
    }
}

// Steps of the spatial decay.
namespace spatial_decay {

// Target rows a thread takes at a time: their sources, the band and d + 1
// rows on either side, are read once for all of them.
constexpr int kBandRows = 32;

// Weights of the decay d on an X x Y raster. They depend only on the
// offset; offsets beyond the raster never occur.
struct Weights {
    int d;
    int reachX;
    int reachY;
    // By distance: |oy| * (reachX + 1) + |ox|.
    std::vector<double> byDistance;
    // The same by signed offset, target minus source, for the AVX2 kernels:
    // -(d + 1) to d, within the raster (only when asked for).
    int rightX;
    std::ptrdiff_t signedStride;
    std::vector<double> bySign;

    Weights(int decay, int X, int Y, bool signedToo)
        : d(decay),
          reachX(std::min(d + 1, X - 1)),
          reachY(std::min(d + 1, Y - 1)),
          byDistance(static_cast<std::size_t>(reachX + 1) * (reachY + 1)),
          rightX(std::min(d, X - 1)),
          signedStride(reachX + rightX + 1)
    {
        for (int oy = 0; oy <= reachY; ++oy)
            for (int ox = 0; ox <= reachX; ++ox)
                byDistance[static_cast<std::size_t>(oy) * (reachX + 1) + ox] =
                    std::exp(-std::sqrt(static_cast<double>(ox * ox + oy * oy)) / d);
        if (!signedToo)
            return;
        bySign.resize(static_cast<std::size_t>(signedStride) * (reachY + std::min(d, Y - 1) + 1));
        for (int oy = -reachY; oy <= std::min(d, Y - 1); ++oy)
            for (int ox = -reachX; ox <= rightX; ++ox)
                bySign[static_cast<std::size_t>((oy + reachY) * signedStride + ox + reachX)] =
                    byDistance[static_cast<std::size_t>(std::abs(oy)) * (reachX + 1) + std::abs(ox)];
    }
};

// The working field the decay spreads and the field it writes, X x Y.
struct Fields {
    int X;
    int Y;
    const int* flags;
    const double* srcU;
    const double* srcV;
    double* outU;
    double* outV;
};

// Target rows [ty0, ty1) by the AVX2 kernels, their sums of weights into
// `sums` (from 0, one row of X after another).
inline void gatherBand(const Weights& w, const Fields& f, int ty0, int ty1, double globalU, double globalV,
                       double* sums)
{
    const int d = w.d;
    const int X = f.X;
    const int m0 = std::max(0, ty0 - d);
    const int m1 = std::min(f.Y, ty1 + d + 1);
    DecaySources sources(X, m0, m1, w.reachX, w.rightX, globalU, globalV);
    bool everySpreads = true;
    for (int m = m0; m < m1; ++m) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(m) * X;
        everySpreads = sources.setRow(m, f.flags + row, f.srcU + row, f.srcV + row) && everySpreads;
    }
    for (int y = ty0; y < ty1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * X;
        const int first = std::max(0, y - d);
        const int end = std::min(f.Y, y + d + 2);
        // The targets start at 0; where every source spreads and lies in the
        // raster, their sums of weights all come to the same, and so do their
        // vectors where the sources all hold the global vector.
        const bool whole = everySpreads && first == y - d && end == y + d + 2;
        auto gathered = [&](double value) {
            return decayGathered(0.0, value, y, first, end, w.bySign.data(), w.signedStride, w.reachY,
                                 w.reachX, w.rightX);
        };
        const DecayWhole sameForAll =
            whole ? DecayWhole{gathered(1.0), gathered(globalU), gathered(globalV)} : DecayWhole{};
        gatherDecayRow(sums + static_cast<std::ptrdiff_t>(y - ty0) * X, f.outU + row, f.outV + row, X, y,
                       first, end, sources, w.bySign.data(), w.signedStride, w.reachY, w.reachX, w.rightX,
                       whole ? &sameForAll : nullptr);
    }
}

// Target rows [ty0, ty1) the straightforward way: every source adds its
// weights and weighted vector to its targets, source rows ascending.
inline void spreadBand(const Weights& w, const Fields& f, int ty0, int ty1, double* sums)
{
    const int d = w.d;
    const int X = f.X;
    const int m0 = std::max(0, ty0 - d);
    const int m1 = std::min(f.Y, ty1 + d + 1);
    for (int m = m0; m < m1; ++m) {
        const int y0 = std::max({0, m - d - 1, ty0});
        const int y1 = std::min({f.Y, m + d + 1, ty1});
        for (int n = 0; n < X; ++n) {
            const std::ptrdiff_t source = static_cast<std::ptrdiff_t>(m) * X + n;
            if (f.flags[source] == NotFilled)
                continue;
            const double pu = f.srcU[source];
            const double pv = f.srcV[source];
            const int x0 = std::max(0, n - d - 1);
            const int x1 = std::min(X, n + d + 1);
            for (int y = y0; y < y1; ++y) {
                const double* rowW =
                    w.byDistance.data() + static_cast<std::size_t>(std::abs(y - m)) * (w.reachX + 1);
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * X;
                double* const rowSums = sums + static_cast<std::ptrdiff_t>(y - ty0) * X;
                for (int x = x0; x < x1; ++x) {
                    const double weight = rowW[std::abs(x - n)];
                    rowSums[x] += weight;
                    f.outU[row + x] += weight * pu;
                    f.outV[row + x] += weight * pv;
                }
            }
        }
    }
}

// Divides the vectors of target rows [ty0, ty1) by their sums of weights,
// where these are not 0.
inline void normaliseBand(const Fields& f, int ty0, int ty1, const double* sums)
{
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(ty0) * f.X;
    for (std::ptrdiff_t i = first; i < static_cast<std::ptrdiff_t>(ty1) * f.X; ++i) {
        const double sum = sums[i - first];
        if (sum != 0.0) {
            f.outU[i] /= sum;
            f.outV[i] /= sum;
        }
    }
}

} // namespace spatial_decay

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::spreadWithDecay(GridT<double>* field_x, GridT<double>* field_y,
                                                          double globalU, double globalV)
{
    using namespace spatial_decay;
    const bool vectorised = m_search_path == SearchPath::Vectorised && vectorSearchAvailable();
    const Weights weights(m_spatial_decay, m_grid_size_x, m_grid_size_y, vectorised);
    const Fields fields{m_grid_size_x,       m_grid_size_y,      m_fill->getGrid(), m_work_u->getGrid(),
                        m_work_v->getGrid(), field_x->getGrid(), field_y->getGrid()};
    // Bands of target rows on the worker threads; every target still takes
    // its sources in row order.
    const int Y = m_grid_size_y;
    parallel::runParallel(team(), (Y + kBandRows - 1) / kBandRows, [&](int band) {
        const int ty0 = band * kBandRows;
        const int ty1 = std::min(Y, ty0 + kBandRows);
        // The sums of weights of the band's targets, from 0.
        std::vector<double> sums(static_cast<std::size_t>(ty1 - ty0) * m_grid_size_x, 0.0);
        if (vectorised)
            gatherBand(weights, fields, ty0, ty1, globalU, globalV, sums.data());
        else
            spreadBand(weights, fields, ty0, ty1, sums.data());
        normaliseBand(fields, ty0, ty1, sums.data());
    });
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::blendWithHistory(GridT<double>* field,
                                                           const GridT<double>* previous) const
{
    double* current = field->getGrid();
    const double* before = previous->getGrid();
    parallel::forRanges(
        team(), m_grid_size, parallel::kGridGrain, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
            for (std::ptrdiff_t i = begin; i < end; ++i) {
                if (current[i] == kNoEstimate || before[i] == kNoEstimate)
                    continue;
                if (m_temporal_method == HISTORY_WEIGHTING)
                    current[i] = (1.0 - m_history_weight) * current[i] + m_history_weight * before[i];
                else if (m_temporal_method == CHANGE_WEIGHTING)
                    current[i] = before[i] + m_change_weight * (current[i] - before[i]);
            }
        });
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::filterMotionField(GridT<double>* u, GridT<double>* v) const
{
    double meanU = 0.0;
    double meanV = 0.0;
    int count = 0;
    if (!calculateGlobalMean(u, v, meanU, meanV, count))
        return;
    const double meanSpeed = std::sqrt(meanU * meanU + meanV * meanV);
    double meanDirection = 0.0;
    int meanQuadrant = 0;
    calculateVectorDirection(meanU, meanV, meanDirection, meanQuadrant);
    const double halfRange = Policy::pi * m_direction_threshold / 180.0;
    double low = 0.0;
    double high = 0.0;
    int lowQuadrant = 0;
    int highQuadrant = 0;
    calculateDirectionRange(meanDirection, halfRange, low, lowQuadrant, high, highQuadrant);
    // A half range of pi or more admits every direction.
    const bool testDirection = halfRange < Policy::pi;

    double* du = u->getGrid();
    double* dv = v->getGrid();
    // Each vector is tested on its own: chunks of them on the workers, each
    // large enough to outweigh handing it out (a direction takes an atan).
    constexpr int kVectorsPerTask = 1 << 15;
    parallel::runParallel(team(), (m_grid_size + kVectorsPerTask - 1) / kVectorsPerTask, [&](int part) {
        const int end = std::min(m_grid_size, (part + 1) * kVectorsPerTask);
        for (int i = part * kVectorsPerTask; i < end; ++i) {
            if (!m_valid->get(i) || (du[i] == 0.0 && dv[i] == 0.0))
                continue;
            bool replace = std::sqrt(du[i] * du[i] + dv[i] * dv[i]) > m_magnitude_threshold * meanSpeed;
            if (!replace && testDirection) {
                double direction = 0.0;
                int quadrant = 0;
                calculateVectorDirection(du[i], dv[i], direction, quadrant);
                if (high > low)
                    replace = direction < low || direction > high;
                else
                    replace = (highQuadrant < quadrant && quadrant < lowQuadrant) ||
                        (quadrant == lowQuadrant && direction < low) ||
                        (quadrant == highQuadrant && direction > high);
            }
            if (replace) {
                du[i] = meanU;
                dv[i] = meanV;
            }
        }
    });
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecCalculation<GridT, Policy>::calculateGlobalMean(GridT<double>* u, GridT<double>* v,
                                                              double& meanU, double& meanV, int& count) const
{
    return meanOfWhole(team(), *u, *v, meanU, meanV, count,
                       [&](int i, double x, double y) { return m_valid->get(i) && (x != 0.0 || y != 0.0); });
}

// Serial and in place on purpose: each window sees the vectors that the
// windows before it (in column-major order) have already replaced, so the
// result depends on that order, and windows run in parallel or on a copy
// would give other vectors.
template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::filterMotionFieldLocal(GridT<double>* u, GridT<double>* v) const
{
    const int k = 2 * (m_filtering_box_width / 2) + 1;
    const int r = (k - 1) / 2;
    if (m_grid_size_x < k || m_grid_size_y < k)
        return;
    GridT<double> windowU(k, k);
    GridT<double> windowV(k, k);
    double* wu = windowU.getGrid();
    double* wv = windowV.getGrid();
    double* du = u->getGrid();
    double* dv = v->getGrid();
    const int X = m_grid_size_x;
    for (int i = r; i <= m_grid_size_x - r - 1; ++i) {
        for (int j = r; j <= m_grid_size_y - r - 1; ++j) {
            for (int y = 0; y < k; ++y) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(j - r + y) * X + (i - r);
                std::copy(du + row, du + row + k, wu + y * k);
                std::copy(dv + row, dv + row + k, wv + y * k);
            }
            double meanU = 0.0;
            double meanV = 0.0;
            int count = 0;
            if (!calculateLocalMean(&windowU, &windowV, meanU, meanV, count))
                continue;
            if (static_cast<long long>(meanU) == 0 && static_cast<long long>(meanV) == 0)
                continue;
            const int meanAngle = static_cast<int>(180.0 * std::atan2(meanV, meanU) / Policy::pi);
            for (int e = 0; e < k * k; ++e) {
                if (wu[e] == kNoEstimate || wv[e] == kNoEstimate)
                    continue;
                const int angle = static_cast<int>(180.0 * std::atan2(wv[e], wu[e]) / Policy::pi);
                if (std::abs(std::abs(meanAngle) - std::abs(angle)) > m_direction_threshold) {
                    wu[e] = meanU;
                    wv[e] = meanV;
                }
            }
            for (int y = 0; y < k; ++y) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(j - r + y) * X + (i - r);
                std::copy(wu + y * k, wu + y * k + k, du + row);
                std::copy(wv + y * k, wv + y * k + k, dv + row);
            }
        }
    }
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecCalculation<GridT, Policy>::calculateLocalMean(GridT<double>* u, GridT<double>* v,
                                                             double& meanU, double& meanV, int& count) const
{
    // Elements without an estimate stay out of the mean.
    return meanOf(*u, *v, meanU, meanV, count,
                  [](int, double x, double y) { return x != kNoEstimate && y != kNoEstimate; });
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::calculateVectorDirection(double u, double v, double& direction,
                                                                   int& quadrant) const
{
    const double a = std::atan(std::fabs(v / u));
    if (u >= 0.0)
        direction = v < 0.0 ? Policy::two_pi - a : a;
    else
        direction = v >= 0.0 ? Policy::pi - a : Policy::pi + a;
    quadrant = calculateDirectionQuadrant(direction);
}

template <template <typename> class GridT, typename Policy>
int BasicTrecCalculation<GridT, Policy>::calculateDirectionQuadrant(double angle) const
{
    if (angle >= 0.0 && angle <= Policy::half_pi)
        return 1;
    if (angle > Policy::half_pi && angle <= Policy::pi)
        return 2;
    if (angle > Policy::pi && angle <= Policy::three_half_pi)
        return 3;
    if (angle > Policy::three_half_pi && angle <= Policy::two_pi)
        return 4;
    return -1;
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::calculateDirectionRange(double direction, double halfRange,
                                                                  double& low, int& lowQuadrant, double& high,
                                                                  int& highQuadrant) const
{
    low = direction - halfRange;
    if (low < 0.0)
        low += Policy::two_pi;
    high = direction + halfRange;
    if (high >= Policy::two_pi)
        high -= Policy::two_pi;
    lowQuadrant = calculateDirectionQuadrant(low);
    highQuadrant = calculateDirectionQuadrant(high);
}

} // namespace detail
} // namespace ozk
