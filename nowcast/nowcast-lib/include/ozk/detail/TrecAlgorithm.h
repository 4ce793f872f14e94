#pragma once
// Runnable TREC estimate for one raster size and configuration: validates
// the configuration into status bits, scales the input rasters and runs the
// calculation. Template over the grid template and the policy described in
// <ozk/detail/Trec.h>.

#include <ozk/detail/TrecCalculation.h>

#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace ozk {
namespace detail {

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
    bool runTrec(const GridT<double>& prev, const GridT<double>& curr, double prevGlobalU, double prevGlobalV,
                 const GridT<double>& prevFieldU, const GridT<double>& prevFieldV);
    bool runGlobal(const GridT<double>& prev, const GridT<double>& curr);
    bool runGlobal(const GridT<double>& prev, const GridT<double>& curr, double prevGlobalU, double prevGlobalV);
    bool processInputData(const GridT<double>& prev, const GridT<double>& curr);
    void setToMissing();

    double getGlobalVectorX() const { return m_global_u; }
    double getGlobalVectorY() const { return m_global_v; }
    GridT<double> getMotionFieldX() const { return *m_field_u; }
    GridT<double> getMotionFieldY() const { return *m_field_v; }
    GridT<double>* getMotionFieldPointerX() { return m_field_u.get(); }
    GridT<double>* getMotionFieldPointerY() { return m_field_v.get(); }
    bool isGood() const { return m_good; }
    unsigned long getStatus() const { return m_status.to_ulong(); }
    StatusBits getStatusBits() const { return m_status; }

    // The calculation, present only for a configuration without status bits.
    Calculation* calculation() { return m_calculation.get(); }
    const GridT<int>& scaledPrevious() const { return *m_prev; }
    const GridT<int>& scaledCurrent() const { return *m_curr; }

private:
    enum { kRunBits = (1u << 21) | (1u << 22) | (1u << 23) };

    bool startRun();
    bool sameSize(const GridT<double>& grid) const { return grid.sizeX() == m_width && grid.sizeY() == m_height; }
    bool scale(const GridT<double>& input, GridT<int>& output) const;

    StatusBits m_status;
    int m_width;
    int m_height;
    int m_size;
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
      m_global_u(-999.0),
      m_global_v(-999.0),
      m_good(false)
{
    if (sizeX <= 0)
        m_status.set(0);
    if (sizeY <= 0)
        m_status.set(1);
    if (sizeX <= 0 || sizeY <= 0) {
        m_width = 1;
        m_height = 1;
        m_size = 1;
    }
    if (conf.m_input_precision >= 0 && conf.m_input_precision <= 3)
        m_scale = static_cast<int>(std::pow(10.0, conf.m_input_precision));
    else
        m_status.set(2);
    auto outside = [](double value, double low, double high) { return !(value >= low && value <= high); };
    if (outside(conf.m_aperture_coverage_threshold, 0.0, 1.0))
        m_status.set(5);
    if (conf.m_field_feature_box_width <= 0)
        m_status.set(7);
    if (conf.m_field_feature_box_spacing <= 0)
        m_status.set(8);
    if (outside(conf.m_field_signal_coverage_threshold, 0.0, 1.0))
        m_status.set(9);
    if (!(conf.m_correlation_threshold > 0.0 && conf.m_correlation_threshold <= 1.0))
        m_status.set(10);
    if (conf.m_speed_limit <= 0)
        m_status.set(11);
    if (conf.m_field_spatial_decay < 0)
        m_status.set(12);
    if (conf.m_field_use_spatial_filtering < 0 || conf.m_field_use_spatial_filtering > 2)
        m_status.set(13);
    if (conf.m_field_spatial_filtering_box_width < 1)
        m_status.set(14);
    if (conf.m_field_spatial_direction_threshold <= 0 || conf.m_field_spatial_direction_threshold > 180)
        m_status.set(15);
    if (!(conf.m_field_spatial_magnitude_threshold >= 1.0))
        m_status.set(16);
    if (outside(conf.m_field_global_weight, 0.0, 1.0))
        m_status.set(17);
    if (conf.m_temporal_smoothing_method < 0 || conf.m_temporal_smoothing_method > 2)
        m_status.set(18);
    if (!(conf.m_temporal_smoothing_history_weight > 0.0 && conf.m_temporal_smoothing_history_weight <= 1.0))
        m_status.set(19);
    if (!(conf.m_temporal_smoothing_change_weight > 0.0 && conf.m_temporal_smoothing_change_weight <= 1.0))
        m_status.set(20);

    m_prev.reset(new GridT<int>(m_width, m_height));
    m_curr.reset(new GridT<int>(m_width, m_height));
    m_field_u.reset(new GridT<double>(m_width, m_height));
    m_field_v.reset(new GridT<double>(m_width, m_height));
    std::fill(m_field_u->getGrid(), m_field_u->getGrid() + m_size, -999.0);
    std::fill(m_field_v->getGrid(), m_field_v->getGrid() + m_size, -999.0);
    if (m_status.none()) {
        m_good = true;
        m_calculation.reset(new Calculation(sizeX, sizeY, conf));
    }
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::startRun()
{
    m_status &= StatusBits(~static_cast<unsigned long>(kRunBits));
    return m_status.none();
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runTrec(const GridT<double>& prev, const GridT<double>& curr)
{
    if (!startRun())
        return false;
    if (!processInputData(prev, curr)) {
        setToMissing();
        return false;
    }
    m_calculation->runTrec(*m_prev, *m_curr, m_global_u, m_global_v, m_field_u.get(), m_field_v.get(), -999.0,
                           -999.0, nullptr, nullptr);
    m_good = true;
    return true;
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runTrec(const GridT<double>& prev, const GridT<double>& curr,
                                                double prevGlobalU, double prevGlobalV,
                                                const GridT<double>& prevFieldU, const GridT<double>& prevFieldV)
{
    if (!startRun())
        return false;
    if (!sameSize(prevFieldU) || !sameSize(prevFieldV)) {
        setToMissing();
        m_status.set(23);
        return false;
    }
    if (!processInputData(prev, curr)) {
        setToMissing();
        return false;
    }
    m_calculation->runTrec(*m_prev, *m_curr, m_global_u, m_global_v, m_field_u.get(), m_field_v.get(),
                           prevGlobalU, prevGlobalV, &prevFieldU, &prevFieldV);
    m_good = true;
    return true;
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::runGlobal(const GridT<double>& prev, const GridT<double>& curr)
{
    return runGlobal(prev, curr, -999.0, -999.0);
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
    std::fill(m_field_u->getGrid(), m_field_u->getGrid() + m_size, m_global_u);
    std::fill(m_field_v->getGrid(), m_field_v->getGrid() + m_size, m_global_v);
    m_good = true;
    return true;
}

template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::processInputData(const GridT<double>& prev, const GridT<double>& curr)
{
    if (!sameSize(prev) || !sameSize(curr)) {
        m_status.set(21);
        return false;
    }
    const bool prevUsable = scale(prev, *m_prev);
    const bool currUsable = scale(curr, *m_curr);
    if (!prevUsable || !currUsable) {
        m_status.set(22);
        return false;
    }
    return true;
}

// Scales one raster into integers; true when it has a usable pixel.
// Non-finite values count as missing, and scaled values are clamped so that
// the correlation sums over the whole raster fit 64 bits.
template <template <typename> class GridT, typename Policy>
bool BasicTrecAlgorithm<GridT, Policy>::scale(const GridT<double>& input, GridT<int>& output) const
{
    const double limit = std::min(static_cast<double>(std::numeric_limits<std::int32_t>::max()),
                                  std::floor(std::sqrt(static_cast<double>(std::numeric_limits<std::int64_t>::max()) /
                                                       static_cast<double>(m_size))));
    const double* in = input.getGrid();
    int* out = output.getGrid();
    bool usable = false;
    for (int i = 0; i < m_size; ++i) {
        const double v = in[i];
        if (!std::isfinite(v) || v == m_missing_value || v == m_not_scanned_value) {
            out[i] = 0;
            continue;
        }
        usable = true;
        const double value = v < m_signal_threshold ? 0.0 : v + (1.0 - m_signal_threshold);
        const double scaled = m_scale * value;
        if (scaled >= limit)
            out[i] = static_cast<int>(limit);
        else if (scaled <= -limit)
            out[i] = -static_cast<int>(limit);
        else if (scaled == scaled)
            out[i] = static_cast<int>(scaled);
        else
            out[i] = 0;
    }
    return usable;
}

template <template <typename> class GridT, typename Policy>
void BasicTrecAlgorithm<GridT, Policy>::setToMissing()
{
    m_global_u = -999.0;
    m_global_v = -999.0;
    std::fill(m_field_u->getGrid(), m_field_u->getGrid() + m_size, -999.0);
    std::fill(m_field_v->getGrid(), m_field_v->getGrid() + m_size, -999.0);
    m_good = false;
}

} // namespace detail
} // namespace ozk
