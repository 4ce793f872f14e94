// TREC parameters of the library's own TREC classes: plain values with
// their defaults, changed through the members.
#pragma once

#include "PellumoApi.h"

namespace Trec {

class PELLUMO_API TrecConf {
public:
    TrecConf();
    TrecConf(const TrecConf& other);
    TrecConf& operator=(const TrecConf& other);

    // Box parameters for NEXRAD Level II input from a box width; a width
    // below 1 changes nothing and gives false.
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
};

} // namespace Trec
