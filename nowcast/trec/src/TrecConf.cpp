#include "TrecConf.h"

namespace Trec {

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
      m_field_use_spatial_filtering(1),
      m_field_spatial_filtering_box_width(9),
      m_field_spatial_direction_threshold(90),
      m_field_spatial_magnitude_threshold(3.0),
      m_field_global_weight(0.25),
      m_temporal_smoothing_method(1),
      m_temporal_smoothing_history_weight(0.25),
      m_temporal_smoothing_change_weight(0.33)
{
}

TrecConf::TrecConf(const TrecConf& other) = default;

TrecConf& TrecConf::operator=(const TrecConf& other) = default;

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

} // namespace Trec
