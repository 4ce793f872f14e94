#include <ozk/TrecConf.h>

#include <boost/property_tree/ptree.hpp>

namespace ozk {

namespace {

// Key strings of the configuration; the filtering box width carries a
// trailing blank on purpose.
const char* const kInputPrecision = "input_precision";
const char* const kMissingValue = "missing_value";
const char* const kNotScannedValue = "not_scanned_value";
const char* const kApertureCoverage = "aperture_coverage_threshold";
const char* const kSignalThreshold = "signal_threshold";
const char* const kBoxWidth = "field_feature_box_width";
const char* const kBoxSpacing = "field_feature_box_spacing";
const char* const kSignalCoverage = "field_signal_coverage_threshold";
const char* const kCorrelationThreshold = "correlation_threshold";
const char* const kSpeedLimit = "speed_limit";
const char* const kSpatialDecay = "field_spatial_decay";
const char* const kSpatialFiltering = "field_use_spatial_filtering";
const char* const kFilteringBoxWidth = "field_spatial_filtering_box_width ";
const char* const kDirectionThreshold = "field_spatial_direction_threshold";
const char* const kMagnitudeThreshold = "field_spatial_magnitude_threshold";
const char* const kGlobalWeight = "field_global_weight";
const char* const kTemporalMethod = "temporal_smoothing_method";
const char* const kHistoryWeight = "temporal_smoothing_history_weight";
const char* const kChangeWeight = "temporal_smoothing_change_weight";
const char* const kThreads = "threads";

using Path = boost::property_tree::ptree::path_type;

template <typename T>
T read(const boost::property_tree::ptree& section, const char* key, T fallback)
{
    // A key never holds a path separator: look it up as one child.
    return section.get<T>(Path(key, '\0'), fallback);
}

} // namespace

CorrelationConfig::~CorrelationConfig() = default;

TrecConf::TrecConf()
    : m_input_precision(2),
      m_missing_value(-999),
      m_not_scanned_value(-900.0),
      m_aperture_coverage_threshold(0.6),
      m_signal_threshold(10.0),
      m_field_feature_box_width(14),
      m_field_feature_box_spacing(1),
      m_field_signal_coverage_threshold(0.1),
      m_correlation_threshold(0.55),
      m_speed_limit(15),
      m_field_spatial_decay(6),
      m_field_use_spatial_filtering(GLOBAL),
      m_field_spatial_filtering_box_width(9),
      m_field_spatial_direction_threshold(90),
      m_field_spatial_magnitude_threshold(3.0),
      m_field_global_weight(0.25),
      m_temporal_smoothing_method(HISTORY_WEIGHTING),
      m_temporal_smoothing_history_weight(0.25),
      m_temporal_smoothing_change_weight(0.33),
      m_threads(0)
{
}

TrecConf::TrecConf(const boost::property_tree::ptree& s) : TrecConf()
{
    m_input_precision = read<int>(s, kInputPrecision, m_input_precision);
    m_missing_value = read<int>(s, kMissingValue, -999);
    m_not_scanned_value = read<double>(s, kNotScannedValue, m_not_scanned_value);
    m_aperture_coverage_threshold = read<double>(s, kApertureCoverage, m_aperture_coverage_threshold);
    m_signal_threshold = read<double>(s, kSignalThreshold, m_signal_threshold);
    m_field_feature_box_width = read<int>(s, kBoxWidth, m_field_feature_box_width);
    m_field_feature_box_spacing = read<int>(s, kBoxSpacing, m_field_feature_box_spacing);
    m_field_signal_coverage_threshold = read<double>(s, kSignalCoverage, m_field_signal_coverage_threshold);
    m_correlation_threshold = read<double>(s, kCorrelationThreshold, m_correlation_threshold);
    m_speed_limit = read<int>(s, kSpeedLimit, m_speed_limit);
    m_field_spatial_decay = read<int>(s, kSpatialDecay, m_field_spatial_decay);
    m_field_use_spatial_filtering = read<int>(s, kSpatialFiltering, m_field_use_spatial_filtering);
    m_field_spatial_filtering_box_width = read<int>(s, kFilteringBoxWidth, m_field_spatial_filtering_box_width);
    m_field_spatial_direction_threshold = read<int>(s, kDirectionThreshold, m_field_spatial_direction_threshold);
    m_field_spatial_magnitude_threshold = read<double>(s, kMagnitudeThreshold, m_field_spatial_magnitude_threshold);
    m_field_global_weight = read<double>(s, kGlobalWeight, m_field_global_weight);
    m_temporal_smoothing_method = read<int>(s, kTemporalMethod, m_temporal_smoothing_method);
    m_temporal_smoothing_history_weight = read<double>(s, kHistoryWeight, m_temporal_smoothing_history_weight);
    m_temporal_smoothing_change_weight = read<double>(s, kChangeWeight, m_temporal_smoothing_change_weight);
    m_threads = read<int>(s, kThreads, m_threads);
}

TrecConf::TrecConf(const TrecConf& other) = default;
TrecConf& TrecConf::operator=(const TrecConf& other) = default;
TrecConf::~TrecConf() = default;

bool TrecConf::adjustParametersForNexradII(int feat_box_width)
{
    if (feat_box_width <= 0)
        return false;
    m_field_feature_box_width = feat_box_width;
    m_field_spatial_decay = feat_box_width / 2 - 1;
    if (m_field_spatial_decay < 0)
        m_field_spatial_decay = 0;
    m_speed_limit = static_cast<int>(feat_box_width * 1.0714285714285714);
    return true;
}

DartsConf::DartsConf(const boost::property_tree::ptree& s)
    : m_scale_down_factor(read<double>(s, "scale_down_factor", 6.0))
{
}

DartsConf::~DartsConf() = default;

} // namespace ozk
