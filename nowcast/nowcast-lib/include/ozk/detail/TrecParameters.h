#pragma once
// The nineteen TREC parameters, in member order, shared by every TREC
// configuration class. OZK_TREC_PARAMETERS(X) calls
//
//   X(member type, member name, key, default, type the key is read as)
//
// once per parameter. The key is the parameter's name in a property-tree
// section; the key of the filtering window width ends in a blank on
// purpose. The filtering mode and the temporal method are ints holding an
// ozk::SpatialThreshold and an ozk::TemporalSmoothing.
//
// A configuration class declares the parameters, each with its default, by
//
//   OZK_TREC_PARAMETERS(OZK_TREC_DECLARE_PARAMETER)
//
// in its body, and sets the box parameters for NEXRAD Level II input with
// ozk::detail::adjustForNexradII.

#define OZK_TREC_PARAMETERS(X)                                                                               \
    X(int, m_input_precision, "input_precision", 2, int)                                                     \
    X(double, m_missing_value, "missing_value", -999, int)                                                   \
    X(double, m_not_scanned_value, "not_scanned_value", -900.0, double)                                      \
    X(double, m_aperture_coverage_threshold, "aperture_coverage_threshold", 0.6, double)                     \
    X(double, m_signal_threshold, "signal_threshold", 10.0, double)                                          \
    X(int, m_field_feature_box_width, "field_feature_box_width", 14, int)                                    \
    X(int, m_field_feature_box_spacing, "field_feature_box_spacing", 1, int)                                 \
    X(double, m_field_signal_coverage_threshold, "field_signal_coverage_threshold", 0.1, double)             \
    X(double, m_correlation_threshold, "correlation_threshold", 0.55, double)                                \
    X(int, m_speed_limit, "speed_limit", 15, int)                                                            \
    X(int, m_field_spatial_decay, "field_spatial_decay", 6, int)                                             \
    X(int, m_field_use_spatial_filtering, "field_use_spatial_filtering", ::ozk::GLOBAL, int)                 \
    X(int, m_field_spatial_filtering_box_width, "field_spatial_filtering_box_width ", 9, int)                \
    X(int, m_field_spatial_direction_threshold, "field_spatial_direction_threshold", 90, int)                \
    X(double, m_field_spatial_magnitude_threshold, "field_spatial_magnitude_threshold", 3.0, double)         \
    X(double, m_field_global_weight, "field_global_weight", 0.25, double)                                    \
    X(int, m_temporal_smoothing_method, "temporal_smoothing_method", ::ozk::HISTORY_WEIGHTING, int)          \
    X(double, m_temporal_smoothing_history_weight, "temporal_smoothing_history_weight", 0.25, double)        \
    X(double, m_temporal_smoothing_change_weight, "temporal_smoothing_change_weight", 0.33, double)

#define OZK_TREC_DECLARE_PARAMETER(type, member, key, fallback, read_as) type member = fallback;

namespace ozk {

// Outlier filter of the motion field (m_field_use_spatial_filtering).
enum SpatialThreshold { NO = 0, GLOBAL = 1, LOCAL = 2 };

// Blend of a result with the previous one (m_temporal_smoothing_method).
enum TemporalSmoothing { NO_TEMPORAL_SMOOTHING = 0, HISTORY_WEIGHTING = 1, CHANGE_WEIGHTING = 2 };
namespace detail {

// Box parameters for NEXRAD Level II input from a box width: the box itself,
// a spatial decay of half the width less one (at least 0) and a speed limit
// of 15/14 of the width, truncated. A width of 0 or less changes nothing and
// gives false.
template <typename Conf>
bool adjustForNexradII(Conf& conf, int feat_box_width)
{
    if (feat_box_width <= 0)
        return false;
    conf.m_field_feature_box_width = feat_box_width;
    conf.m_field_spatial_decay = feat_box_width / 2 - 1;
    if (conf.m_field_spatial_decay < 0)
        conf.m_field_spatial_decay = 0;
    conf.m_speed_limit = static_cast<int>(feat_box_width * 1.0714285714285714);
    return true;
}

} // namespace detail
} // namespace ozk
