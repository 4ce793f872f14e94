/*
 * These tests check how TrecConf and DartsConf take their parameters from a Boost property tree,
 * where a key that is absent or does not convert gives the default. They also fix the default
 * values, the adjustment to a given box width, and copying. No range is checked at this level:
 * TrecAlgorithm reports unsuitable values through its status.
 */
#include <ozk/TrecConf.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace ozk {
namespace {

using boost::property_tree::ptree;

// Builds a tree with a single entry. push_back stores the key exactly as given, blanks included,
// whereas put would treat a dot in it as a path separator.
ptree section(const std::string& key, const std::string& value)
{
    ptree tree;
    tree.push_back(ptree::value_type(key, ptree(value)));
    return tree;
}

// Compares by exact equality and with EXPECT, so that one run lists every member that differs. A
// new member has to be added here by hand.
void expectSameMembers(const TrecConf& a, const TrecConf& b)
{
    EXPECT_EQ(a.m_input_precision, b.m_input_precision);
    EXPECT_EQ(a.m_missing_value, b.m_missing_value);
    EXPECT_EQ(a.m_not_scanned_value, b.m_not_scanned_value);
    EXPECT_EQ(a.m_aperture_coverage_threshold, b.m_aperture_coverage_threshold);
    EXPECT_EQ(a.m_signal_threshold, b.m_signal_threshold);
    EXPECT_EQ(a.m_field_feature_box_width, b.m_field_feature_box_width);
    EXPECT_EQ(a.m_field_feature_box_spacing, b.m_field_feature_box_spacing);
    EXPECT_EQ(a.m_field_signal_coverage_threshold, b.m_field_signal_coverage_threshold);
    EXPECT_EQ(a.m_correlation_threshold, b.m_correlation_threshold);
    EXPECT_EQ(a.m_speed_limit, b.m_speed_limit);
    EXPECT_EQ(a.m_field_spatial_decay, b.m_field_spatial_decay);
    EXPECT_EQ(a.m_field_use_spatial_filtering, b.m_field_use_spatial_filtering);
    EXPECT_EQ(a.m_field_spatial_filtering_box_width, b.m_field_spatial_filtering_box_width);
    EXPECT_EQ(a.m_field_spatial_direction_threshold, b.m_field_spatial_direction_threshold);
    EXPECT_EQ(a.m_field_spatial_magnitude_threshold, b.m_field_spatial_magnitude_threshold);
    EXPECT_EQ(a.m_field_global_weight, b.m_field_global_weight);
    EXPECT_EQ(a.m_temporal_smoothing_method, b.m_temporal_smoothing_method);
    EXPECT_EQ(a.m_temporal_smoothing_history_weight, b.m_temporal_smoothing_history_weight);
    EXPECT_EQ(a.m_temporal_smoothing_change_weight, b.m_temporal_smoothing_change_weight);
    EXPECT_EQ(a.m_threads, b.m_threads);
}

TEST(TrecConf, EmptySectionGivesTheDefaults)
{
    // The braces matter: with round ones this line would declare a function called conf instead of
    // an object.
    const TrecConf conf{ptree()};
    EXPECT_EQ(conf.m_input_precision, 2);
    EXPECT_EQ(conf.m_missing_value, -999.0);
    EXPECT_EQ(conf.m_not_scanned_value, -900.0);
    EXPECT_EQ(conf.m_aperture_coverage_threshold, 0.6);
    EXPECT_EQ(conf.m_signal_threshold, 10.0);
    EXPECT_EQ(conf.m_field_feature_box_width, 14);
    EXPECT_EQ(conf.m_field_feature_box_spacing, 1);
    EXPECT_EQ(conf.m_field_signal_coverage_threshold, 0.1);
    EXPECT_EQ(conf.m_correlation_threshold, 0.55);
    EXPECT_EQ(conf.m_speed_limit, 15);
    EXPECT_EQ(conf.m_field_spatial_decay, 6);
    EXPECT_EQ(conf.m_field_use_spatial_filtering, GLOBAL);
    EXPECT_EQ(conf.m_field_spatial_filtering_box_width, 9);
    EXPECT_EQ(conf.m_field_spatial_direction_threshold, 90);
    EXPECT_EQ(conf.m_field_spatial_magnitude_threshold, 3.0);
    EXPECT_EQ(conf.m_field_global_weight, 0.25);
    EXPECT_EQ(conf.m_temporal_smoothing_method, HISTORY_WEIGHTING);
    EXPECT_EQ(conf.m_temporal_smoothing_history_weight, 0.25);
    EXPECT_EQ(conf.m_temporal_smoothing_change_weight, 0.33);
    // The default constructor must agree with an empty section, so that both ways of getting
    // defaults stay in step.
    expectSameMembers(conf, TrecConf());
}

TEST(TrecConf, ValuesThatDoNotConvertEntirelyGiveTheDefault)
{
    // Conversion must use up the whole text. Reading an int from 2.5 stops at the point, so the
    // result is the default 2 and not a truncated value that happens to match; the case of 3 shows
    // that a good value does get through.
    EXPECT_EQ(TrecConf(section("input_precision", "2.5")).m_input_precision, 2);
    EXPECT_EQ(TrecConf(section("input_precision", "3")).m_input_precision, 3);
    EXPECT_EQ(TrecConf(section("correlation_threshold", "abc")).m_correlation_threshold, 0.55);
    EXPECT_EQ(TrecConf(section("correlation_threshold", "0.7")).m_correlation_threshold, 0.7);
    // The member is a double but the text is read as an integer: -99 is accepted, while -99.5
    // leaves a rest behind and gives the default -999.
    EXPECT_EQ(TrecConf(section("missing_value", "-99")).m_missing_value, -99.0);
    EXPECT_EQ(TrecConf(section("missing_value", "-99.5")).m_missing_value, -999.0);
    EXPECT_EQ(TrecConf(section("speed_limit", "")).m_speed_limit, 15);
    EXPECT_EQ(TrecConf(section("threads", "1")).m_threads, 1);
    EXPECT_EQ(TrecConf(section("threads", "all")).m_threads, 0);
}

TEST(TrecConf, FilteringBoxWidthKeyCarriesATrailingBlank)
{
    // The key that is looked up ends in a blank, and the same name without it is simply not found.
    EXPECT_EQ(
        TrecConf(section("field_spatial_filtering_box_width ", "5")).m_field_spatial_filtering_box_width, 5);
    EXPECT_EQ(TrecConf(section("field_spatial_filtering_box_width", "5")).m_field_spatial_filtering_box_width,
              9);

    // The INI reader trims the blanks around a key, so the entry arrives without its trailing
    // blank and the width stays at 9. The speed limit of 7 proves that the section itself was
    // read.
    std::istringstream ini("[trec]\nfield_spatial_filtering_box_width = 5\nspeed_limit = 7\n");
    ptree file;
    boost::property_tree::read_ini(ini, file);
    const TrecConf conf(file.get_child("trec"));
    EXPECT_EQ(conf.m_field_spatial_filtering_box_width, 9);
    EXPECT_EQ(conf.m_speed_limit, 7);
}

TEST(TrecConf, AdjustForNexradTable)
{
    struct Case {
        int width;
        bool result;
        int box;
        int decay;
        int speed;
    };
    // The box takes the given width, and decay and speed limit follow it: doubling 14 to 28
    // doubles the limit from 15 to 30, and small widths bring the decay to 0 but not below. A
    // width of 0 or less returns false and leaves all three at their defaults.
    const Case cases[] = {{14, true, 14, 6, 15},  {3, true, 3, 0, 3},    {1, true, 1, 0, 1},
                          {28, true, 28, 13, 30}, {0, false, 14, 6, 15}, {-4, false, 14, 6, 15}};
    for (const Case& c : cases) {
        TrecConf conf;
        EXPECT_EQ(conf.adjustParametersForNexradII(c.width), c.result) << c.width;
        EXPECT_EQ(conf.m_field_feature_box_width, c.box) << c.width;
        EXPECT_EQ(conf.m_field_spatial_decay, c.decay) << c.width;
        EXPECT_EQ(conf.m_speed_limit, c.speed) << c.width;
    }
}

TEST(TrecConf, CopiesEqualTheirSource)
{
    // Every parameter of the shared list and the thread count away from its
    // default: a copy that dropped or defaulted any of them differs.
    TrecConf source;
// OZK_TREC_PARAMETERS applies the macro it is given to each parameter in its list. Adding 1 to the
// fallback always yields a different value; some leave their valid range, which does not matter
// because no algorithm is built from them.
#define OZK_SET_AWAY_FROM_DEFAULT(type, member, key, fallback, read_as)                                      \
    source.member = static_cast<type>(fallback) + 1;
    OZK_TREC_PARAMETERS(OZK_SET_AWAY_FROM_DEFAULT)
#undef OZK_SET_AWAY_FROM_DEFAULT
    source.m_input_precision = 3;
    source.m_field_global_weight = 0.5;
    source.m_temporal_smoothing_change_weight = 0.9;
    // The thread count is not part of the list and has to be set and compared separately.
    source.m_threads = 3;
    const TrecConf defaults;
// Guards the test itself: a parameter still at its default would make a lost copy look correct.
#define OZK_EXPECT_AWAY_FROM_DEFAULT(type, member, key, fallback, read_as)                                   \
    ASSERT_NE(source.member, defaults.member) << #member;
    OZK_TREC_PARAMETERS(OZK_EXPECT_AWAY_FROM_DEFAULT)
#undef OZK_EXPECT_AWAY_FROM_DEFAULT
    ASSERT_NE(source.m_threads, defaults.m_threads);

    const TrecConf constructed(source);
    expectSameMembers(constructed, source);
    // Assignment goes to an object that already holds defaults, so a member it skipped would keep
    // its old value and show up.
    TrecConf assigned;
    assigned = source;
    expectSameMembers(assigned, source);
// Going through the list again covers parameters added to it later, even if expectSameMembers has
// not been extended. The name of the member is printed on failure.
#define OZK_EXPECT_COPIED(type, member, key, fallback, read_as)                                              \
    EXPECT_EQ(constructed.member, source.member) << #member;                                                 \
    EXPECT_EQ(assigned.member, source.member) << #member;
    OZK_TREC_PARAMETERS(OZK_EXPECT_COPIED)
#undef OZK_EXPECT_COPIED
}

TEST(DartsConf, ReadsItsFactor)
{
    EXPECT_EQ(DartsConf(ptree()).m_scale_down_factor, 6.0);
    EXPECT_EQ(DartsConf(section("scale_down_factor", "2.5")).m_scale_down_factor, 2.5);
}

} // namespace
} // namespace ozk
