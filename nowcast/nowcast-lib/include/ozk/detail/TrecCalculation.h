/*
 * Estimates motion between two integer rasters of a fixed size. runTrec() searches one global
 * vector, seeds the working field with it, lets the local search overwrite the lattice points
 * where it finds a vector, and passes the working field to the smoothing chain, which gets the
 * output fields. The steps communicate through member grids: the working vectors, the valid flags
 * and the fill flags. These have to be reset before each local search, because the search only
 * adds to them. The search path decides how vectors are found, not what happens to them
 * afterwards.
 */
#pragma once
// One TREC estimate on a pair of scaled rasters: global vector, local
// vectors on a lattice of box centres, then the smoothing chain
// (<ozk/detail/MotionFieldSmoothing.h>). Template over the grid template
// and the policy described in <ozk/detail/Trec.h>.

#include <ozk/detail/CrossCorrelation.h>
#include <ozk/detail/FastSearch.h>
#include <ozk/detail/Require.h>
#include <ozk/detail/TrecParameters.h>
#include <ozk/detail/VectorSearch.h>

#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace ozk {
namespace detail {

// How the global and local vectors are searched: the fast path (exact box
// sums, gating before the search, threads), the fast path with AVX2
// kernels (local and global search, spatial decay) where the CPU and the
// values allow them (the fast path elsewhere), or the straightforward
// correlators. All give the same results to the last bit.
enum class SearchPath { Fast, Vectorised, Reference };

// Vector component of an element without an estimate: the results before
// and after a failed run, and the working field without a global vector.
constexpr double kNoEstimate = -999.0;

// Where an element of the working field took its vector from.
enum FillFlag { NotFilled = 0, FilledFromGlobal = 1, FilledFromLocal = 2 };

// Configuration values are copied or converted into members at construction, and the conf object
// is not kept. Runs write to the member grids and the stored lag, so one instance can serve only
// one run at a time.
template <template <typename> class GridT, typename Policy>
class BasicTrecCalculation {
public:
    using Conf = typename Policy::Conf;
    using LocalCorrelator = BasicLocalCrossCorrelator<GridT, Policy>;
    using GlobalCorrelator = BasicGlobalCrossCorrelator<GridT, Policy>;

    BasicTrecCalculation(int x_dim, int y_dim, const Conf& conf);
    BasicTrecCalculation(const BasicTrecCalculation&) = delete;
    BasicTrecCalculation& operator=(const BasicTrecCalculation&) = delete;
    ~BasicTrecCalculation() = default;

    void runTrec(const GridT<int>& prev_grid, const GridT<int>& curr_grid, double& globalU, double& globalV,
                 GridT<double>* field_x, GridT<double>* field_y, double prevGlobalU, double prevGlobalV,
                 const GridT<double>* prev_field_x, const GridT<double>* prev_field_y);
    // Leaves the working field and the flags as the last runTrec() left them; only the stored lag
    // changes.
    void runGlobal(const GridT<int>& prev, const GridT<int>& curr, double& globalU, double& globalV,
                   double prevGlobalU, double prevGlobalV);
    // `later`, when given, holds the sums of curr, and `range` the pair's
    // value range, which the searches then take instead of their own.
    void calculateGlobalVector(const GridT<int>& prev, const GridT<int>& curr, double& u, double& v,
                               double prevU, double prevV, const fast_search::LaterSums* later = nullptr,
                               const ValueRange* range = nullptr);
    // Writes u, v and the valid flag only at lattice points with an accepted vector. A direct
    // caller has to seed u and v and clear validFlags() first, or values of an earlier search
    // remain between the new ones.
    void calculateMotionField(const GridT<int>& prev, const GridT<int>& curr, GridT<double>* u,
                              GridT<double>* v, const fast_search::LaterSums* later = nullptr,
                              const ValueRange* range = nullptr);

    // Smoothing chain and outlier filters.
    void smoothMotionField(const double& globalU, const double& globalV, GridT<double>* field_x,
                           GridT<double>* field_y, const GridT<double>* prev_field_x,
                           const GridT<double>* prev_field_y);
    void filterMotionField(GridT<double>* u, GridT<double>* v) const;
    void filterMotionFieldLocal(GridT<double>* u, GridT<double>* v) const;
    bool calculateGlobalMean(GridT<double>* u, GridT<double>* v, double& meanU, double& meanV,
                             int& count) const;
    bool calculateLocalMean(GridT<double>* u, GridT<double>* v, double& meanU, double& meanV,
                            int& count) const;
    void calculateVectorDirection(double u, double v, double& direction, int& quadrant) const;
    int calculateDirectionQuadrant(double angle) const;
    void calculateDirectionRange(double direction, double halfRange, double& low, int& lowQuadrant,
                                 double& high, int& highQuadrant) const;

    // Search path and threads, at most, of the searches and the spatial decay
    // (0: all the policy's workers give; 1: the calling thread only).
    // Defaults: vectorised path, threads from the policy.
    void setSearchPath(SearchPath search) { m_search_path = search; }
    // team() reads the count anew for each call, so a change takes effect from the next step that
    // asks for a team.
    void setThreadCount(int threads) { m_threads = threads; }

    // Working state between the search and the smoothing chain.
    GridT<bool>& validFlags() { return *m_valid; }
    GridT<int>& fillFlags() { return *m_fill; }
    GridT<double>& workingU() { return *m_work_u; }
    GridT<double>& workingV() { return *m_work_v; }

private:
    // These three work on the state between the search and the output fields; the ones below them
    // only bundle members into the arguments of the searches.
    void fillLattice();
    void spreadWithDecay(GridT<double>* field_x, GridT<double>* field_y, double globalU, double globalV);
    void blendWithHistory(GridT<double>* field, const GridT<double>* previous) const;
    GlobalSetup globalSetup() const;
    LatticeSetup lattice() const;
    parallel::Team team() const;

    int m_grid_size_x;
    int m_grid_size_y;
    int m_grid_size;
    double m_scaled_signal_threshold;
    std::unique_ptr<LocalCorrelator> m_local;
    std::unique_ptr<GridT<double>> m_work_u;
    std::unique_ptr<GridT<double>> m_work_v;
    std::unique_ptr<GridT<bool>> m_valid;
    int m_box_width;
    // Integer half of the width. The pixel counts derived from it take the box as 2 * m_half_box
    // wide, so widths 18 and 19 both count 18 x 18 pixels.
    int m_half_box;
    int m_box_spacing;
    int m_min_signal_pixels;
    double m_correlation_threshold;
    // First and last box centre on each axis, both inclusive. Where the box does not fit, first is
    // greater than last and the search loops do nothing.
    int m_lattice_x_first;
    int m_lattice_x_last;
    int m_lattice_y_first;
    int m_lattice_y_last;
    int m_speed_limit;
    std::unique_ptr<GlobalCorrelator> m_global;
    int m_global_min_overlap;
    int m_box_min_overlap;
    double m_global_weight;
    std::unique_ptr<GridT<int>> m_fill;
    int m_spatial_decay;
    int m_spatial_filtering;
    int m_filtering_box_width;
    int m_direction_threshold;
    double m_magnitude_threshold;
    int m_temporal_method;
    double m_history_weight;
    double m_change_weight;
    SearchPath m_search_path = SearchPath::Vectorised;
    // The last global search's lag, tried first by the vectorised local search.
    int m_global_lag_u = 0;
    // Together with m_global_lag_u this is a hint about where to start, not a result; it holds the
    // search's own lag, without the temporal blending.
    int m_global_lag_v = 0;
    // Has no default, so the constructor must assign it before the first call of team().
    int m_threads;
};

namespace trec_calculation {

// A box at least half as large as the axis must yield no centre. With size 10 and half 12 this
// returns 10 while latticeLast() returns -1, an empty range; with half 6 the range is 6 to 4,
// empty as well.
inline int latticeFirst(int half, int size)
{
    if (half >= size)
        return size;
    return half < 0 ? 0 : half;
}

// With size 100 and half 9 the last centre is 91, and a spacing of 9 from 9 on visits 9, 18, ...
// 90, ten centres. With half 0, size - half would lie one past the axis, so it is cut to size - 1.
inline int latticeLast(int half, int size)
{
    const int last = size - half;
    if (last >= size)
        return size - 1;
    return last < 0 ? -1 : last;
}

// A correlation needs two pairs of values at least: a single pair has no variance to divide by.
// Small boxes or a coverage threshold of 0 would otherwise lead to 0 or 1 here.
inline int atLeastTwo(int overlap)
{
    return overlap <= 1 ? 2 : overlap;
}

// Needs only -> on grid, so it takes the owning pointers of the members as well as the raw output
// pointers. The value is converted to the grid's element type, which lets the NotFilled enumerator
// fill an int grid.
template <typename GridPtr, typename T>
void fill(const parallel::Team& team, GridPtr& grid, T value)
{
    using Element = std::remove_pointer_t<decltype(grid->getGrid())>;
    parallel::fillOn(team, grid->getGrid(), grid->size(), static_cast<Element>(value));
}

} // namespace trec_calculation

template <template <typename> class GridT, typename Policy>
BasicTrecCalculation<GridT, Policy>::BasicTrecCalculation(int x_dim, int y_dim, const Conf& conf)
    : m_grid_size_x(x_dim), m_grid_size_y(y_dim), m_grid_size(x_dim * y_dim)
{
    // Decided at compile time. Under a policy without checks nothing is tested here, and the
    // caller has to guarantee these ranges, as BasicTrecAlgorithm does by its status bits.
    if constexpr (Policy::check_preconditions) {
        OZK_REQUIRE(x_dim > 0);
        OZK_REQUIRE(y_dim > 0);
        OZK_REQUIRE(conf.m_input_precision >= 0 && conf.m_input_precision <= 3);
        OZK_REQUIRE(conf.m_aperture_coverage_threshold >= 0.0 && conf.m_aperture_coverage_threshold <= 1.0);
        // calculateMotionField() adds this spacing to its loop variables, so 0 would keep it on
        // the same centre for ever.
        OZK_REQUIRE(conf.m_field_feature_box_spacing > 0);
        OZK_REQUIRE(conf.m_speed_limit > 0);
        OZK_REQUIRE(conf.m_field_signal_coverage_threshold >= 0.0 &&
                    conf.m_field_signal_coverage_threshold <= 1.0);
        OZK_REQUIRE(conf.m_correlation_threshold > 0.0 && conf.m_correlation_threshold <= 1.0);
        OZK_REQUIRE(conf.m_field_global_weight >= 0.0 && conf.m_field_global_weight <= 1.0);
        OZK_REQUIRE(conf.m_field_use_spatial_filtering >= NO && conf.m_field_use_spatial_filtering <= LOCAL);
        OZK_REQUIRE(conf.m_field_spatial_filtering_box_width > 0);
        OZK_REQUIRE(conf.m_field_spatial_direction_threshold > 0 &&
                    conf.m_field_spatial_direction_threshold <= 180);
        OZK_REQUIRE(conf.m_field_spatial_magnitude_threshold > 0.0);
        OZK_REQUIRE(conf.m_temporal_smoothing_method >= NO_TEMPORAL_SMOOTHING &&
                    conf.m_temporal_smoothing_method <= CHANGE_WEIGHTING);
        OZK_REQUIRE(conf.m_temporal_smoothing_history_weight > 0.0 &&
                    conf.m_temporal_smoothing_history_weight <= 1.0);
        OZK_REQUIRE(conf.m_temporal_smoothing_change_weight > 0.0 &&
                    conf.m_temporal_smoothing_change_weight <= 1.0);
        OZK_REQUIRE(conf.m_field_spatial_decay >= 0);
    }
    using namespace trec_calculation;
    m_scaled_signal_threshold = std::pow(10.0, conf.m_input_precision) * conf.m_signal_threshold;
    m_local.reset(new LocalCorrelator(x_dim, y_dim));
    m_work_u.reset(new GridT<double>(x_dim, y_dim));
    m_work_v.reset(new GridT<double>(x_dim, y_dim));
    m_valid.reset(new GridT<bool>(x_dim, y_dim));
    m_box_width = conf.m_field_feature_box_width;
    m_half_box = m_box_width / 2;
    m_box_spacing = conf.m_field_feature_box_spacing;
    // Truncated towards 0: width 19 and coverage 0.25 give 0.25 * 18 * 18 = 81 pixels.
    m_min_signal_pixels =
        static_cast<int>(conf.m_field_signal_coverage_threshold * (2 * m_half_box) * (2 * m_half_box));
    // Coverage 0, a tiny coverage or a box of width 1, whose half is 0, all truncate to 0; the
    // floor of 1 still asks for a signal pixel.
    if (m_min_signal_pixels < 1)
        m_min_signal_pixels = 1;
    m_correlation_threshold = conf.m_correlation_threshold;
    m_lattice_x_first = latticeFirst(m_half_box, x_dim);
    m_lattice_x_last = latticeLast(m_half_box, x_dim);
    m_lattice_y_first = latticeFirst(m_half_box, y_dim);
    m_lattice_y_last = latticeLast(m_half_box, y_dim);
    m_speed_limit = conf.m_speed_limit;
    m_global.reset(new GlobalCorrelator(x_dim, y_dim));
    // The same aperture coverage applies to the whole raster here and to one box below. At 0.25, a
    // 100 x 100 raster needs 2500 overlapping pixels, and a box of half width 9 needs 81.
    m_global_min_overlap = atLeastTwo(static_cast<int>(m_grid_size * conf.m_aperture_coverage_threshold));
    m_box_min_overlap = atLeastTwo(
        static_cast<int>(conf.m_aperture_coverage_threshold * (2 * m_half_box) * (2 * m_half_box)));
    m_global_weight = conf.m_field_global_weight;
    m_fill.reset(new GridT<int>(x_dim, y_dim));
    m_spatial_decay = conf.m_field_spatial_decay;
    m_spatial_filtering = conf.m_field_use_spatial_filtering;
    m_filtering_box_width = conf.m_field_spatial_filtering_box_width;
    m_direction_threshold = conf.m_field_spatial_direction_threshold;
    m_magnitude_threshold = conf.m_field_spatial_magnitude_threshold;
    m_temporal_method = conf.m_temporal_smoothing_method;
    m_history_weight = conf.m_temporal_smoothing_history_weight;
    m_change_weight = conf.m_temporal_smoothing_change_weight;
    m_threads = Policy::threadCount(conf);

    // Must come after m_threads is set, because team() reads it, and after the grids are
    // allocated.
    fill(team(), m_work_u, 0.0);
    fill(team(), m_work_v, 0.0);
    fill(team(), m_valid, false);
    fill(team(), m_fill, NotFilled);
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::runTrec(const GridT<int>& prev_grid, const GridT<int>& curr_grid,
                                                  double& globalU, double& globalV, GridT<double>* field_x,
                                                  GridT<double>* field_y, double prevGlobalU,
                                                  double prevGlobalV, const GridT<double>* prev_field_x,
                                                  const GridT<double>* prev_field_y)
{
    if constexpr (Policy::check_preconditions) {
        OZK_REQUIRE(prev_grid.sizeX() == m_grid_size_x && prev_grid.sizeY() == m_grid_size_y);
        OZK_REQUIRE(curr_grid.sizeX() == m_grid_size_x && curr_grid.sizeY() == m_grid_size_y);
        OZK_REQUIRE(field_x != nullptr && field_x->sizeX() == m_grid_size_x &&
                    field_x->sizeY() == m_grid_size_y);
        OZK_REQUIRE(field_y != nullptr && field_y->sizeX() == m_grid_size_x &&
                    field_y->sizeY() == m_grid_size_y);
    }
    using trec_calculation::fill;
    // The previous global vector comes in by value, so clearing the results here does no harm even
    // if the caller uses the same variables for both.
    globalU = 0.0;
    globalV = 0.0;
    fill(team(), field_x, 0.0);
    fill(team(), field_y, 0.0);
    // The later raster's sums and the pair's value range, once for both
    // searches.
    std::optional<fast_search::LaterSums> later;
    // The reference correlators take no precomputed sums, so none are built for them.
    if (m_search_path != SearchPath::Reference)
        later.emplace(curr_grid.getGrid(), m_grid_size_x, m_grid_size_y, team());
    const fast_search::LaterSums* laterSums = later ? &*later : nullptr;
    std::optional<ValueRange> range;
    // The range serves only the AVX2 kernels; without them the pass over both rasters is saved and
    // the pointer stays null.
    if (m_search_path == SearchPath::Vectorised && vectorSearchAvailable())
        range = valueRangeOf(prev_grid.getGrid(), curr_grid.getGrid(), m_grid_size, team());
    const ValueRange* pairRange = range ? &*range : nullptr;
    calculateGlobalVector(prev_grid, curr_grid, globalU, globalV, prevGlobalU, prevGlobalV, laterSums,
                          pairRange);
    // The seed decides what a point without a local vector carries into the smoothing chain: the
    // global vector, already blended with history, or kNoEstimate when the global vector has no
    // weight.
    if (m_global_weight != 0.0) {
        fill(team(), m_work_u, globalU);
        fill(team(), m_work_v, globalV);
    } else {
        fill(team(), m_work_u, kNoEstimate);
        fill(team(), m_work_v, kNoEstimate);
    }
    // The local search only ever sets flags to true, so flags of the previous run have to go
    // first, or their points would pass as found in this pair.
    fill(team(), m_valid, false);
    fill(team(), m_fill, NotFilled);
    calculateMotionField(prev_grid, curr_grid, m_work_u.get(), m_work_v.get(), laterSums, pairRange);
    // Frees the sums before smoothing, which does not use them. laterSums dangles from here on and
    // must not be passed any further.
    later.reset();
    smoothMotionField(globalU, globalV, field_x, field_y, prev_field_x, prev_field_y);
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::runGlobal(const GridT<int>& prev, const GridT<int>& curr,
                                                    double& globalU, double& globalV, double prevGlobalU,
                                                    double prevGlobalV)
{
    globalU = 0.0;
    globalV = 0.0;
    calculateGlobalVector(prev, curr, globalU, globalV, prevGlobalU, prevGlobalV);
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::calculateGlobalVector(const GridT<int>& prev,
                                                                const GridT<int>& curr, double& u, double& v,
                                                                double prevU, double prevV,
                                                                const fast_search::LaterSums* later,
                                                                const ValueRange* range)
{
    if (m_search_path != SearchPath::Reference)
        fastGlobalSearch(prev.getGrid(), curr.getGrid(), m_grid_size_x, m_grid_size_y, globalSetup(), team(),
                         u, v, m_search_path == SearchPath::Vectorised, later, range);
    else
        m_global->runCorrelationAnalysis(prev, curr, m_speed_limit, m_global_min_overlap,
                                         m_correlation_threshold, u, v);
    // Taken before the blending below, which can turn the lag into a fraction or pull it towards
    // the previous pair, whereas the local search wants the lag of this pair.
    m_global_lag_u = static_cast<int>(u);
    m_global_lag_v = static_cast<int>(v);
    // One component without an estimate is enough to skip the blending and keep the new vector as
    // it is. The exact comparison works because kNoEstimate is assigned, not computed.
    if (prevU == kNoEstimate || prevV == kNoEstimate)
        return;
    // The two weights act in opposite directions. With previous 2, new 4 and a weight of 0.25,
    // history weighting gives 0.25 * 2 + 0.75 * 4 = 3.5, while change weighting gives 2 + 0.25 *
    // (4 - 2) = 2.5. At weight 1 the first keeps the old vector and the second takes the new one.
    // With any other method the new vector stands.
    if (m_temporal_method == HISTORY_WEIGHTING) {
        u = m_history_weight * prevU + (1.0 - m_history_weight) * u;
        v = m_history_weight * prevV + (1.0 - m_history_weight) * v;
    } else if (m_temporal_method == CHANGE_WEIGHTING) {
        u = prevU + m_change_weight * (u - prevU);
        v = prevV + m_change_weight * (v - prevV);
    }
}

template <template <typename> class GridT, typename Policy>
GlobalSetup BasicTrecCalculation<GridT, Policy>::globalSetup() const
{
    // Initialised by position, so the order has to follow the members of GlobalSetup.
    return GlobalSetup{m_speed_limit, m_global_min_overlap, m_correlation_threshold};
}

template <template <typename> class GridT, typename Policy>
LatticeSetup BasicTrecCalculation<GridT, Policy>::lattice() const
{
    // Carries the same limits that the reference loop in calculateMotionField() passes one by one.
    // A change to one of them has to reach both places, or the search paths would no longer agree.
    LatticeSetup setup;
    setup.xFirst = m_lattice_x_first;
    setup.xLast = m_lattice_x_last;
    setup.yFirst = m_lattice_y_first;
    setup.yLast = m_lattice_y_last;
    setup.spacing = m_box_spacing;
    setup.halfBox = m_half_box;
    setup.speedLimit = m_speed_limit;
    setup.minimumOverlap = m_box_min_overlap;
    setup.signalThreshold = m_scaled_signal_threshold;
    setup.minimumSignal = m_min_signal_pixels;
    setup.correlationThreshold = m_correlation_threshold;
    return setup;
}

template <template <typename> class GridT, typename Policy>
parallel::Team BasicTrecCalculation<GridT, Policy>::team() const
{
    // The workers only when the call may use them.
    return {m_threads == 1 ? nullptr : Policy::workers(), m_threads};
}

template <template <typename> class GridT, typename Policy>
void BasicTrecCalculation<GridT, Policy>::calculateMotionField(const GridT<int>& prev, const GridT<int>& curr,
                                                               GridT<double>* u, GridT<double>* v,
                                                               const fast_search::LaterSums* later,
                                                               const ValueRange* range)
{
    if (m_search_path != SearchPath::Reference) {
        const LatticeSetup setup = lattice();
        // Called for accepted vectors only. It sets both components and the flag together, as the
        // reference loop does, so later steps cannot tell which path found a vector.
        auto emit = [&](int cx, int cy, int du, int dv) {
            u->set(cx, cy, du);
            v->set(cx, cy, dv);
            m_valid->set(cx, cy, true);
        };
        if (m_search_path == SearchPath::Vectorised) {
            using Emit = decltype(emit);
            // Passes emit as a plain function pointer plus a context pointer, and the captureless
            // lambda casts the context back to emit's type. The sink points at a local variable,
            // so it must not be kept beyond this call.
            const LocalVectorSink sink{&emit, [](void* context, int cx, int cy, int du, int dv) {
                                           (*static_cast<Emit*>(context))(cx, cy, du, dv);
                                       }};
            // A false result means that the kernels did not do the search; control then falls
            // through to the fast path, with the same setup and the same sums.
            if (vectorLocalSearch(prev.getGrid(), curr.getGrid(), m_grid_size_x, m_grid_size_y, setup, team(),
                                  sink, m_global_lag_u, m_global_lag_v, later, range))
                return;
        }
        fastLocalSearch(prev.getGrid(), curr.getGrid(), m_grid_size_x, m_grid_size_y, setup, team(), emit,
                        later);
        return;
    }
    // Both bounds are inclusive, and an empty lattice skips the loops altogether.
    for (int cy = m_lattice_y_first; cy <= m_lattice_y_last; cy += m_box_spacing) {
        for (int cx = m_lattice_x_first; cx <= m_lattice_x_last; cx += m_box_spacing) {
            double du = 0.0;
            double dv = 0.0;
            // When the correlator returns false, the centre keeps its seeded vector and its
            // cleared flag, so it counts as a point without a local vector.
            if (m_local->runCorrelationAnalysis(prev, curr, cx, cy, m_half_box, m_speed_limit,
                                                m_box_min_overlap, m_scaled_signal_threshold,
                                                m_min_signal_pixels, m_correlation_threshold, du, dv)) {
                u->set(cx, cy, du);
                v->set(cx, cy, dv);
                m_valid->set(cx, cy, true);
            }
        }
    }
}

} // namespace detail
} // namespace ozk

#include <ozk/detail/MotionFieldSmoothing.h>
