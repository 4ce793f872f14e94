#pragma once
// Algorithm configurations of the motion estimation, read from a
// property-tree section (an INI section in the calling programs).

#include <boost/property_tree/ptree_fwd.hpp>

namespace ozk {

enum SpatialThreshold { NO = 0, GLOBAL = 1, LOCAL = 2 };

enum TemporalSmoothing { NO_TEMPORAL_SMOOTHING = 0, HISTORY_WEIGHTING = 1, CHANGE_WEIGHTING = 2 };

class CorrelationConfig {
public:
    CorrelationConfig() = default;
    virtual ~CorrelationConfig();

protected:
    CorrelationConfig(const CorrelationConfig&) = default;
    CorrelationConfig& operator=(const CorrelationConfig&) = default;
};

class TrecConf : public CorrelationConfig {
public:
    TrecConf();
    explicit TrecConf(const boost::property_tree::ptree& section);
    TrecConf(const TrecConf& other);
    TrecConf& operator=(const TrecConf& other);
    ~TrecConf() override;

    bool adjustParametersForNexradII(int feat_box_width);

    int m_input_precision;
    double m_missing_value;
    double m_not_scanned_value;
    double m_aperture_coverage_threshold;
    double m_signal_threshold;
    int m_field_feature_box_width;
    int m_field_feature_box_spacing;
    double m_field_signal_coverage_threshold;
    double m_correlation_threshold;
    int m_speed_limit;
    int m_field_spatial_decay;
    int m_field_use_spatial_filtering;
    int m_field_spatial_filtering_box_width;
    int m_field_spatial_direction_threshold;
    double m_field_spatial_magnitude_threshold;
    double m_field_global_weight;
    int m_temporal_smoothing_method;
    double m_temporal_smoothing_history_weight;
    double m_temporal_smoothing_change_weight;
    // Worker threads of the local search ("threads"): 0 uses every core,
    // 1 keeps the whole estimate on the calling thread.
    int m_threads;
};

class DartsConf : public CorrelationConfig {
public:
    explicit DartsConf(const boost::property_tree::ptree& section);
    ~DartsConf() override;

    double m_scale_down_factor;
};

} // namespace ozk
