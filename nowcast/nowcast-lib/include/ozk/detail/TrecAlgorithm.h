/*
 * Turns a pair of double rasters into a global vector and a motion field, and keeps them until the
 * next run. Construction checks the configuration into status bits and creates the calculation
 * only when no bit is set. A run clears the bits of the run before it, stops if a configuration
 * bit remains, scales both rasters into integer grids and hands these to the calculation, which
 * writes straight into the stored results. A run stopped by its inputs resets the results to
 * kNoEstimate. The run methods share the scaled grids, the results and the status, so runs on one
 * object must not overlap.
 */
#pragma once
// Runnable TREC estimate for one raster size and configuration: validates
// the configuration into status bits, scales the input rasters and runs the
// calculation. Template over the grid template and the policy described in
// <ozk/detail/Trec.h>.

#include <ozk/detail/TrecCalculation.h>

#include <atomic>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace ozk {
namespace detail {

// Bits of the algorithm's status: 0 to 20 a configuration value out of its
// range (bit n + 1 for the n-th parameter; 3, 4 and 6 are never set), 21 to
// 23 a condition of the last run.
namespace trec_status {
// The values are bit positions for StatusBits::set, not masks. getStatus() returns the bits as a
// number, so NoUsableInput alone reads 1 << 22 = 4194304.
enum Bit : std::size_t {
    InvalidWidth = 0,
    InvalidHeight = 1,
    InvalidInputPrecision = 2,
    InvalidApertureCoverage = 5,
    InvalidBoxWidth = 7,
    InvalidBoxSpacing = 8,
    InvalidSignalCoverage = 9,
    InvalidCorrelationThreshold = 10,
    InvalidSpeedLimit = 11,
    InvalidSpatialDecay = 12,
    InvalidSpatialFiltering = 13,
    InvalidFilteringBoxWidth = 14,
    InvalidDirectionThreshold = 15,
    InvalidMagnitudeThreshold = 16,
    InvalidGlobalWeight = 17,
    InvalidTemporalMethod = 18,
    InvalidHistoryWeight = 19,
    InvalidChangeWeight = 20,
    InputSizeMismatch = 21,
    NoUsableInput = 22,
    PreviousFieldSizeMismatch = 23,
};
} // namespace trec_status

// Owns its grids and its calculation. The grids are allocated once, in the constructor, for one
// raster size; runs only change their contents. Another size or configuration needs another
// object.
template <template <typename> class GridT, typename Policy>
class BasicTrecAlgorithm {
public:
    using Conf = typename Policy::Conf;
    using Calculation = BasicTrecCalculation<GridT, Policy>;
    using StatusBits = std::bitset<24>;

    BasicTrecAlgorithm(int sizeX, int sizeY, Conf conf);
    BasicTrecAlgorithm(const BasicTrecAlgorithm&) = delete;
    BasicTrecAlgorithm& operator=(const BasicTrecAlgorithm&) = delete;
    ~BasicTrecAlgorithm() = default;

    bool runTrec(const GridT<double>& prev, const GridT<double>& curr);
    // The same on rasters held as x-fastest arrays of sizeX * sizeY values,
    // read where they are.
    bool runTrec(const double* prev, const double* curr);
    bool runTrec(const GridT<double>& prev, const GridT<double>& curr, double prevGlobalU, double prevGlobalV,
                 const GridT<double>& prevFieldU, const GridT<double>& prevFieldV);
    bool runGlobal(const GridT<double>& prev, const GridT<double>& curr);
    bool runGlobal(const GridT<double>& prev, const GridT<double>& curr, double prevGlobalU,
                   double prevGlobalV);
    // Usable without a run, to fill the scaled grids alone. It may set run bits but clears none;
    // they stay until startRun() drops them, and the results are left as they were.
    bool processInputData(const GridT<double>& prev, const GridT<double>& curr);
    void setToMissing();

    double getGlobalVectorX() const { return m_global_u; }
    double getGlobalVectorY() const { return m_global_v; }
    GridT<double> getMotionFieldX() const { return *m_field_u; }
    GridT<double> getMotionFieldY() const { return *m_field_v; }
    // The object keeps ownership. The pointers stay valid as long as it lives, but the next run
    // overwrites the values behind them.
    GridT<double>* getMotionFieldPointerX() { return m_field_u.get(); }
    GridT<double>* getMotionFieldPointerY() { return m_field_v.get(); }
    // True from construction on when the configuration is accepted, so before the first run it
    // does not mean that an estimate exists. A run stopped by its inputs makes it false, the next
    // successful one true again.
    bool isGood() const { return m_good; }
    unsigned long getStatus() const { return m_status.to_ulong(); }
    StatusBits getStatusBits() const { return m_status; }

    // The calculation, present only for a configuration without status bits.
    Calculation* calculation() { return m_calculation.get(); }
    // Hold the last pair that passed the size check; a run stopped by InputSizeMismatch leaves the
    // older contents in place.
    const GridT<int>& scaledPrevious() const { return *m_prev; }
    const GridT<int>& scaledCurrent() const { return *m_curr; }

private:
    // The bits that describe the last run.
    enum : unsigned long {
        // Bits 21, 22 and 23 together, 0xE00000. A new condition of a run must be added here, or
        // startRun() would keep it and refuse each later run.
        kRunBits = (1ul << trec_status::InputSizeMismatch) | (1ul << trec_status::NoUsableInput) |
            (1ul << trec_status::PreviousFieldSizeMismatch)
    };

    bool startRun();
    bool sameSize(const GridT<double>& grid) const
    {
        return grid.sizeX() == m_width && grid.sizeY() == m_height;
    }
    bool scaleInputs(const double* prev, const double* curr);
    bool scale(const double* in, GridT<int>& output) const;
    void fillFields(double value);

    StatusBits m_status;
    int m_width;
    int m_height;
    int m_size;
    // Power of ten from the input precision, 1 to 1000. It stays 0 for a rejected precision, which
    // no run gets to use.
    int m_scale;
    double m_signal_threshold;
    double m_missing_value;
    double m_not_scanned_value;
    std::unique_ptr<GridT<int>> m_prev;
    std::unique_ptr<GridT<int>> m_curr;
    double m_global_u;
    double m_global_v;
    std::unique_ptr<GridT<double>> m_field_u;
    std::unique_ptr<GridT<double>> m_field_v;
    std::unique_ptr<Calculation> m_calculation;
    bool m_good;
    // The threads the configuration allows for passes over the grids.
    parallel::Team m_team;
};

template <template <typename> class GridT, typename Policy>
BasicTrecAlgorithm<GridT, Policy>::BasicTrecAlgorithm(int sizeX, int sizeY, Conf conf)
    : m_width(sizeX),
      m_height(sizeY),
      m_size(sizeX * sizeY),
      m_scale(0),
      m_signal_threshold(conf.m_signal_threshold),
      m_missing_value(conf.m_missing_value),
      m_not_scanned_value(conf.m_not_scanned_value),
      m_global_u(kNoEstimate),
      m_global_v(kNoEstimate),
      m_good(false),
      m_team{Policy::threadCount(conf) == 1 ? nullptr : Policy::workers(), Policy::threadCount(conf)}
{
    // The checks do not stop at the first failure, so the status names all rejected values at
    // once: a width of 0 with a speed limit of 0 gives bits 0 and 11, read as 1 + 2048 = 2049.
    if (sizeX <= 0)
        m_status.set(trec_status::InvalidWidth);
    if (sizeY <= 0)
        m_status.set(trec_status::InvalidHeight);
    // A rejected size falls back to 1 x 1, so that the grids below can still be allocated and the
    // getters have something to return. m_size has to change along with it, since fillFields()
    // writes that many elements.
    if (sizeX <= 0 || sizeY <= 0) {
        m_width = 1;
        m_height = 1;
        m_size = 1;
    }
    if (conf.m_input_precision >= 0 && conf.m_input_precision <= 3)
        m_scale = static_cast<int>(std::pow(10.0, conf.m_input_precision));
    else
        m_status.set(trec_status::InvalidInputPrecision);
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, counts
    // as outside. The half-open ranges below use the same form for the same reason.
    auto outside = [](double value, double low, double high) { return !(value >= low && value <= high); };
    if (outside(conf.m_aperture_coverage_threshold, 0.0, 1.0))
        m_status.set(trec_status::InvalidApertureCoverage);
    if (conf.m_field_feature_box_width <= 0)
        m_status.set(trec_status::InvalidBoxWidth);
    // The calculation steps its lattice loops by this spacing; with 0 they would not advance.
    if (conf.m_field_feature_box_spacing <= 0)
        m_status.set(trec_status::InvalidBoxSpacing);
    if (outside(conf.m_field_signal_coverage_threshold, 0.0, 1.0))
        m_status.set(trec_status::InvalidSignalCoverage);
    if (!(conf.m_correlation_threshold > 0.0 && conf.m_correlation_threshold <= 1.0))
        m_status.set(trec_status::InvalidCorrelationThreshold);
    if (conf.m_speed_limit <= 0)
        m_status.set(trec_status::InvalidSpeedLimit);
    if (conf.m_field_spatial_decay < 0)
        m_status.set(trec_status::InvalidSpatialDecay);
    if (conf.m_field_use_spatial_filtering < NO || conf.m_field_use_spatial_filtering > LOCAL)
        m_status.set(trec_status::InvalidSpatialFiltering);
    if (conf.m_field_spatial_filtering_box_width < 1)
        m_status.set(trec_status::InvalidFilteringBoxWidth);
    if (conf.m_field_spatial_direction_threshold <= 0 || conf.m_field_spatial_direction_threshold > 180)
        m_status.set(trec_status::InvalidDirectionThreshold);
    // Stricter than the calculation's own precondition, which accepts anything above 0.
    if (!(conf.m_field_spatial_magnitude_threshold >= 1.0))
        m_status.set(trec_status::InvalidMagnitudeThreshold);
    if (outside(conf.m_field_global_weight, 0.0, 1.0))
        m_status.set(trec_status::InvalidGlobalWeight);
    if (conf.m_temporal_smoothing_method < NO_TEMPORAL_SMOOTHING ||
        conf.m_temporal_smoothing_method > CHANGE_WEIGHTING)
        m_status.set(trec_status::InvalidTemporalMethod);
    if (!(conf.m_temporal_smoothing_history_weight > 0.0 && conf.m_temporal_smoothing_history_weight <= 1.0))
        m_status.set(trec_status::InvalidHistoryWeight);
    if (!(conf.m_temporal_smoothing_change_weight > 0.0 && conf.m_temporal_smoothing_change_weight <= 1.0))
        m_status.set(trec_status::InvalidChangeWeight);

    m_prev.reset(new GridT<int>(m_width, m_height));
    m_curr.reset(new GridT<int>(m_width, m_height));
    m_field_u.reset(new GridT<double>(m_width, m_height));
    m_field_v.reset(new GridT<double>(m_width, m_height));
    fillFields(kNoEstimate);
    // The calculation may end the process on a bad value when the policy checks preconditions, so
    // it is built only after all checks have passed. At this point m_width and m_height still
    // equal the arguments.
    if (m_status.none()) {
        m_good = true;
        m_calculation.reset(new Calculation(sizeX, sizeY, conf));
    }
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::startRun()
{
    // The complement also sets bits above 23, which the 24-bit set drops. Configuration bits
    // survive, so a rejected configuration refuses each run here, before m_calculation, which is
    // null then, could be dereferenced.
    m_status &= StatusBits(~static_cast<unsigned long>(kRunBits));
    return m_status.none();
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runTrec(const GridT<double>& prev, const GridT<double>& curr)
{
    if (!startRun())
        return false;
    // The sizes have to be compared here, because the array overload gets bare pointers and reads
    // m_size values from each.
    if (!sameSize(prev) || !sameSize(curr)) {
        m_status.set(trec_status::InputSizeMismatch);
        setToMissing();
        return false;
    }
    // The overload calls startRun() again, which changes nothing as no bit has been set since.
    return runTrec(prev.getGrid(), curr.getGrid());
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runTrec(const double* prev, const double* curr)
{
    if (!startRun())
        return false;
    if (!scaleInputs(prev, curr)) {
        setToMissing();
        return false;
    }
    // Without history, kNoEstimate as the previous global vector makes calculateGlobalVector()
    // skip its temporal blending, and the null pointers stand for absent previous fields.
    m_calculation->runTrec(*m_prev, *m_curr, m_global_u, m_global_v, m_field_u.get(), m_field_v.get(),
                           kNoEstimate, kNoEstimate, nullptr, nullptr);
    m_good = true;
    return true;
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runTrec(const GridT<double>& prev, const GridT<double>& curr,
                                                double prevGlobalU, double prevGlobalV,
                                                const GridT<double>& prevFieldU,
                                                const GridT<double>& prevFieldV)
{
    if (!startRun())
        return false;
    // Checked before any scaling, so a mismatch here leaves the scaled grids untouched. The new
    // rasters' sizes are checked in processInputData().
    if (!sameSize(prevFieldU) || !sameSize(prevFieldV)) {
        setToMissing();
        m_status.set(trec_status::PreviousFieldSizeMismatch);
        return false;
    }
    if (!processInputData(prev, curr)) {
        setToMissing();
        return false;
    }
    // The previous fields must not be this object's own fields, reached through
    // getMotionFieldPointerX() or Y(): the calculation sets the output fields to 0 before it reads
    // the previous ones, and the history would be lost. Pass separate grids, such as those of
    // getMotionFieldX() and Y().
    m_calculation->runTrec(*m_prev, *m_curr, m_global_u, m_global_v, m_field_u.get(), m_field_v.get(),
                           prevGlobalU, prevGlobalV, &prevFieldU, &prevFieldV);
    m_good = true;
    return true;
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runGlobal(const GridT<double>& prev, const GridT<double>& curr)
{
    return runGlobal(prev, curr, kNoEstimate, kNoEstimate);
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runGlobal(const GridT<double>& prev, const GridT<double>& curr,
                                                  double prevGlobalU, double prevGlobalV)
{
    if (!startRun())
        return false;
    if (!processInputData(prev, curr)) {
        setToMissing();
        return false;
    }
    m_calculation->runGlobal(*m_prev, *m_curr, m_global_u, m_global_v, prevGlobalU, prevGlobalV);
    // No local search takes place, so each element gets the global vector, after any temporal
    // blending.
    parallel::fillOn(m_team, m_field_u->getGrid(), m_size, m_global_u);
    parallel::fillOn(m_team, m_field_v->getGrid(), m_size, m_global_v);
    m_good = true;
    return true;
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::processInputData(const GridT<double>& prev, const GridT<double>& curr)
{
    if (!sameSize(prev) || !sameSize(curr)) {
        m_status.set(trec_status::InputSizeMismatch);
        return false;
    }
    return scaleInputs(prev.getGrid(), curr.getGrid());
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::scaleInputs(const double* prev, const double* curr)
{
    // Both rasters are scaled before either result is tested, so the two scaled grids belong to
    // the same pair even when the first has no usable pixel.
    const bool prevUsable = scale(prev, *m_prev);
    const bool currUsable = scale(curr, *m_curr);
    if (!prevUsable || !currUsable) {
        m_status.set(trec_status::NoUsableInput);
        return false;
    }
    return true;
}

// Scales one raster into integers; true when it has a usable pixel.
// Non-finite values count as missing, and scaled values are clamped so that
// the correlation sums over the whole raster fit 64 bits.
template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::scale(const double* in, GridT<int>& output) const
{
    // A sum of m_size products of two clamped values is at most m_size * limit * limit, which this
    // bound keeps within the 64-bit maximum. For 1000 x 1000 pixels the limit is
    // floor(sqrt(9.22e18 / 1e6)) = 3037000; for one or two pixels the 32-bit maximum is the
    // smaller bound.
    const double limit =
        std::min(static_cast<double>(std::numeric_limits<std::int32_t>::max()),
                 std::floor(std::sqrt(static_cast<double>(std::numeric_limits<std::int64_t>::max()) /
                                      static_cast<double>(m_size))));
    int* out = output.getGrid();
    // Each value on its own: ranges of them on the threads.
    std::atomic<bool> usable{false};
    parallel::forRanges(m_team, m_size, parallel::kGridGrain, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        bool any = false;
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            const double v = in[i];
            // A missing pixel becomes 0 just like one below the threshold, but does not make the
            // raster usable. A raster with no signal at all is therefore accepted, one with
            // nothing but missing pixels is not.
            if (!std::isfinite(v) || v == m_missing_value || v == m_not_scanned_value) {
                out[i] = 0;
                continue;
            }
            any = true;
            // Shifts the threshold itself to 1, so that the weakest signal stays apart from the 0
            // of no signal. With threshold 10 and scale 10, 9.9 gives 0, 10 gives 10, and 12.34
            // gives 3.34, then 33 after truncation.
            const double value = v < m_signal_threshold ? 0.0 : v + (1.0 - m_signal_threshold);
            const double scaled = m_scale * value;
            // Clamping comes before the cast, since converting a double outside the range of int
            // is undefined. NaN fails both limit tests and the self-comparison after them, and so
            // ends as 0.
            if (scaled >= limit)
                out[i] = static_cast<int>(limit);
            else if (scaled <= -limit)
                out[i] = -static_cast<int>(limit);
            else if (scaled == scaled)
                out[i] = static_cast<int>(scaled);
            else
                out[i] = 0;
        }
        // Each range gathers its own flag and stores the shared one at most once, rather than once
        // per pixel. Relaxed order is enough, as the flag is only ever raised and guards no other
        // data.
        if (any)
            usable.store(true, std::memory_order_relaxed);
    });
    return usable.load();
}

template <template <typename> class GridT, typename Policy>
void BasicTrecAlgorithm<GridT, Policy>::setToMissing()
{
    // Leaves the status alone, so the bit that explains the failure remains readable next to the
    // cleared results.
    m_global_u = kNoEstimate;
    m_global_v = kNoEstimate;
    fillFields(kNoEstimate);
    m_good = false;
}

template <template <typename> class GridT, typename Policy>
void BasicTrecAlgorithm<GridT, Policy>::fillFields(double value)
{
    parallel::fillOn(m_team, m_field_u->getGrid(), m_size, value);
    parallel::fillOn(m_team, m_field_v->getGrid(), m_size, value);
}

} // namespace detail
} // namespace ozk
