/*
 * These tests drive TrecAlgorithm from outside: a configuration goes in through the constructor,
 * two rasters through runTrec, runGlobal or processInputData, and the outcome is read back as a
 * status word, a global vector and two motion fields. The status is a set of bits, where 0 means
 * good; the low bits tested here come from sizes and configuration, bits 21 to 23 from a refused
 * run. Unusable results read -999 in vector and fields alike. Builders from the test namespace
 * make the rasters, so expected displacements are known exactly.
 */
#include <ozk/TrecAlgorithm.h>

#include "TestRasters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

namespace ozk {
namespace {

using test::Raster;

TEST(TrecAlgorithm, ValidConfigurationIsGoodBeforeAnyRun)
{
    // Before a run there is a calculation object but no estimate, so the results must already hold
    // the missing mark -999 instead of uninitialised numbers.
    TrecAlgorithm algorithm(20, 10, TrecConf());
    EXPECT_EQ(algorithm.getStatus(), 0u);
    EXPECT_TRUE(algorithm.isGood());
    EXPECT_NE(algorithm.calculation(), nullptr);
    EXPECT_EQ(algorithm.getGlobalVectorX(), -999.0);
    EXPECT_TRUE(test::allEqual(algorithm.getMotionFieldX(), -999.0));
}

TEST(TrecAlgorithm, StatusBitsOfTheConfiguration)
{
    // Each case starts from the default configuration and changes only what its name says, so the
    // expected status shows which bit belongs to which parameter.
    struct Case {
        const char* name;
        std::function<void(TrecConf&)> change;
        unsigned long status;
    };
    // The bits add up when several parameters are out of range: 2176 is 128 + 2048, that is bits 7
    // and 11 together. The not-a-number case needs a range check that fails when a comparison is
    // false; a check of the form x < 0 or x > 1 would accept it, because both comparisons with NaN
    // are false.
    const std::vector<Case> cases = {
        {"precision 4", [](TrecConf& c) { c.m_input_precision = 4; }, 1ul << 2},
        {"precision -1", [](TrecConf& c) { c.m_input_precision = -1; }, 1ul << 2},
        {"aperture 1.1", [](TrecConf& c) { c.m_aperture_coverage_threshold = 1.1; }, 1ul << 5},
        {"box width 0 and speed limit 0",
         [](TrecConf& c) {
             c.m_field_feature_box_width = 0;
             c.m_speed_limit = 0;
         },
         2176},
        {"spacing 0", [](TrecConf& c) { c.m_field_feature_box_spacing = 0; }, 1ul << 8},
        {"signal coverage -0.1", [](TrecConf& c) { c.m_field_signal_coverage_threshold = -0.1; }, 1ul << 9},
        {"correlation threshold 0", [](TrecConf& c) { c.m_correlation_threshold = 0.0; }, 1ul << 10},
        {"correlation threshold 1.5", [](TrecConf& c) { c.m_correlation_threshold = 1.5; }, 1ul << 10},
        {"decay -1", [](TrecConf& c) { c.m_field_spatial_decay = -1; }, 1ul << 12},
        {"filtering mode 3", [](TrecConf& c) { c.m_field_use_spatial_filtering = 3; }, 1ul << 13},
        {"filtering window 0", [](TrecConf& c) { c.m_field_spatial_filtering_box_width = 0; }, 1ul << 14},
        {"direction 0", [](TrecConf& c) { c.m_field_spatial_direction_threshold = 0; }, 1ul << 15},
        {"direction 181", [](TrecConf& c) { c.m_field_spatial_direction_threshold = 181; }, 1ul << 15},
        {"magnitude 0.9", [](TrecConf& c) { c.m_field_spatial_magnitude_threshold = 0.9; }, 1ul << 16},
        {"global weight 1.01", [](TrecConf& c) { c.m_field_global_weight = 1.01; }, 1ul << 17},
        {"temporal method -1", [](TrecConf& c) { c.m_temporal_smoothing_method = -1; }, 1ul << 18},
        {"history weight 0", [](TrecConf& c) { c.m_temporal_smoothing_history_weight = 0.0; }, 1ul << 19},
        {"change weight 1.2", [](TrecConf& c) { c.m_temporal_smoothing_change_weight = 1.2; }, 1ul << 20},
        {"not-a-number aperture", [](TrecConf& c) { c.m_aperture_coverage_threshold = std::nan(""); },
         1ul << 5},
        {"edges of the ranges are valid",
         [](TrecConf& c) {
             // The ends of the ranges belong to them. Several values sit right beside a rejected
             // one above: direction 180 against 181, magnitude 1.0 against 0.9, decay 0 against
             // -1.
             c.m_input_precision = 0;
             c.m_aperture_coverage_threshold = 1.0;
             c.m_field_signal_coverage_threshold = 0.0;
             c.m_correlation_threshold = 1.0;
             c.m_field_spatial_decay = 0;
             c.m_field_spatial_filtering_box_width = 1;
             c.m_field_spatial_direction_threshold = 180;
             c.m_field_spatial_magnitude_threshold = 1.0;
             c.m_field_global_weight = 0.0;
             c.m_temporal_smoothing_history_weight = 1.0;
         },
         0},
    };
    // Values from 0 up to 50 leave plenty of echo above the default signal threshold of 10, so a
    // run that fails here fails because of its configuration and not for lack of data.
    const Grid<double> raster(test::texture(20, 20, 1, 0, 50));
    for (const Case& c : cases) {
        TrecConf conf;
        c.change(conf);
        TrecAlgorithm algorithm(20, 20, conf);
        EXPECT_EQ(algorithm.getStatus(), c.status) << c.name;
        // Both accessors must show the same status, one as a number and the other as a bit set.
        EXPECT_EQ(algorithm.getStatusBits().to_ulong(), c.status) << c.name;
        // Validity decides everything that follows: no calculation object exists for a bad
        // configuration, and both kinds of run return false instead of using one.
        const bool valid = c.status == 0;
        EXPECT_EQ(algorithm.isGood(), valid) << c.name;
        EXPECT_EQ(algorithm.calculation() != nullptr, valid) << c.name;
        EXPECT_EQ(algorithm.runTrec(raster, raster), valid) << c.name;
        EXPECT_EQ(algorithm.runGlobal(raster, raster), valid) << c.name;
        if (!valid) {
            EXPECT_TRUE(test::allEqual(algorithm.getMotionFieldX(), -999.0)) << c.name;
        }
    }
}

TEST(TrecAlgorithm, SizesOfZeroGiveOneByOneFields)
{
    struct Case {
        int x;
        int y;
        unsigned long status;
    };
    // A size of zero or less sets bit 0 for x and bit 1 for y, so (-3, 0) gives 1 + 2 = 3. The
    // fields still have one element, which keeps the accessors usable on an object that cannot
    // run.
    for (const Case c : {Case{0, 5, 1}, Case{5, 0, 2}, Case{-3, 0, 3}}) {
        TrecAlgorithm algorithm(c.x, c.y, TrecConf());
        EXPECT_EQ(algorithm.getStatus(), c.status);
        EXPECT_EQ(algorithm.getMotionFieldX().size(), 1);
        EXPECT_EQ(algorithm.getMotionFieldY().get(0), -999.0);
        // This grid has the size of the fallback fields, so a match of sizes alone must not be
        // enough to let a run start.
        const Grid<double> one(1, 1);
        EXPECT_FALSE(algorithm.runTrec(one, one));
    }
}

TEST(TrecAlgorithm, ScalingOfInputValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Threshold 10, precision 2: echo v is stored as (v - 9) * 100.
    struct Case {
        double value;
        int scaled;
    };
    // Subtracting 9 instead of the threshold 10 gives the weakest accepted echo the value 100,
    // which keeps 0 free to mean no echo. For example 45.5 becomes 36.5 * 100 = 3650, while 9.99
    // lies below the threshold and becomes 0. Missing, not scanned, infinite and NaN values all
    // join it at 0.
    const Case cases[] = {{10.0, 100}, {9.99, 0}, {45.5, 3650}, {0.0, 0},  {-5.0, 0},   {nan, 0},
                          {-999, 0},   {-900, 0}, {inf, 0},     {-inf, 0}, {-1e300, 0}, {19.0, 1000}};
    Raster prev = test::filled(static_cast<int>(std::size(cases)), 1, 20.0);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        prev[0][i] = cases[i].value;
    TrecConf conf;
    // The raster has a single row, so the box is narrowed to one cell; the default width of 14
    // would not fit.
    conf.m_field_feature_box_width = 1;
    TrecAlgorithm algorithm(static_cast<int>(std::size(cases)), 1, conf);
    // The stored integers are read only after this succeeds, hence ASSERT and not EXPECT.
    ASSERT_TRUE(algorithm.processInputData(Grid<double>(prev), Grid<double>(prev)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(algorithm.scaledPrevious().get(static_cast<int>(i)), cases[i].scaled) << cases[i].value;
}

TEST(TrecAlgorithm, HugeValuesAreClampedAndNonFiniteOnesAreMissing)
{
    // The NetCDF default fill value and other huge echo stay finite integers
    // whose correlation sums fit.
    Raster raster = test::filled(8, 8, 9.97e36);
    raster[0][0] = 1e300;
    raster[1][1] = 30.0;
    TrecConf conf;
    conf.m_input_precision = 3;
    TrecAlgorithm algorithm(8, 8, conf);
    ASSERT_TRUE(algorithm.processInputData(Grid<double>(raster), Grid<double>(raster)));
    // Element 0 holds 1e300 and element 1 holds 9.97e36. Both are far beyond an int, so they must
    // end at the same upper limit.
    const int clamp = algorithm.scaledPrevious().get(0);
    EXPECT_GT(clamp, 1000000);
    // The product stands for 64 cells that all hold the limit. The cast makes the whole expression
    // a double, because clamp * clamp in int could overflow before the comparison.
    EXPECT_LE(static_cast<double>(clamp) * clamp * 64, 9.3e18);
    EXPECT_EQ(algorithm.scaledPrevious().get(1), clamp);
    // Index 9 is row 1, column 1 of the 8 by 8 raster, where 30.0 was set; with precision 3 it
    // becomes (30 - 9) * 1000 = 21000.
    EXPECT_EQ(algorithm.scaledPrevious().get(9), 21000);
    EXPECT_TRUE(algorithm.runTrec(Grid<double>(raster), Grid<double>(raster)));

    const Raster infinite = test::filled(8, 8, std::numeric_limits<double>::infinity());
    // Infinity counts as missing, not as huge echo, so a raster full of it has no usable value,
    // and one such raster of the pair is enough to refuse the run.
    EXPECT_FALSE(algorithm.runTrec(Grid<double>(infinite), Grid<double>(raster)));
    EXPECT_EQ(algorithm.getStatus(), 1ul << 22);
}

TEST(TrecAlgorithm, FailedRunsAndRecovery)
{
    const Raster echo = test::texture(20, 20, 4, 0, 50);
    const Grid<double> good(echo);
    const Grid<double> missing(test::filled(20, 20, -999));
    const Grid<double> wrongSize(test::texture(21, 20, 4, 0, 50));
    // One object goes through all the runs below, and their order matters: each status must
    // describe the latest run alone, and a failure after a success must wipe the earlier result.
    TrecAlgorithm algorithm(20, 20, TrecConf());

    EXPECT_FALSE(algorithm.runTrec(missing, good));
    EXPECT_EQ(algorithm.getStatus(), 1ul << 22);
    EXPECT_FALSE(algorithm.isGood());
    EXPECT_EQ(algorithm.getGlobalVectorX(), -999.0);
    EXPECT_TRUE(test::allEqual(*algorithm.getMotionFieldPointerX(), -999.0));

    // A pair of identical rasters has displacement 0, which also shows that the bit and the -999
    // values of the failed run are gone.
    EXPECT_TRUE(algorithm.runTrec(good, good));
    EXPECT_EQ(algorithm.getStatus(), 0u);
    EXPECT_TRUE(algorithm.isGood());
    EXPECT_EQ(algorithm.getGlobalVectorX(), 0.0);

    // The second raster is one column too wide. The fields were filled by the run before, so
    // finding -999 in them proves that they are reset on failure.
    EXPECT_FALSE(algorithm.runGlobal(good, wrongSize));
    EXPECT_EQ(algorithm.getStatus(), 1ul << 21);
    EXPECT_TRUE(test::allEqual(algorithm.getMotionFieldY(), -999.0));

    // Previous fields of another size: refused before the input is scaled.
    ASSERT_TRUE(algorithm.processInputData(good, good));
    const Grid<int> scaledBefore = algorithm.scaledPrevious();
    const Grid<double> smallField(10, 10);
    // Both rasters are entirely missing, so scaling them would have zeroed the stored integers and
    // led to bit 22. Getting bit 23 with the integers unchanged shows that the 10 by 10 previous
    // fields are checked first.
    EXPECT_FALSE(algorithm.runTrec(missing, missing, 0, 0, smallField, smallField));
    EXPECT_EQ(algorithm.getStatus(), 1ul << 23);
    EXPECT_FALSE(algorithm.isGood());
    EXPECT_TRUE(test::allEqual(algorithm.getMotionFieldX(), -999.0));
    for (int i = 0; i < scaledBefore.size(); ++i)
        ASSERT_EQ(algorithm.scaledPrevious().get(i), scaledBefore.get(i));
}

TEST(TrecAlgorithm, RasterArraysGiveTheGridsEstimate)
{
    const Raster prev = test::texture(40, 30, 6, 0, 50);
    const Raster curr = test::shifted(prev, 3, -2, 0);
    // Two separate objects are used so that no state of one run can reach the other.
    TrecAlgorithm onGrids(40, 30, TrecConf());
    TrecAlgorithm onArrays(40, 30, TrecConf());
    ASSERT_TRUE(onGrids.runTrec(Grid<double>(prev), Grid<double>(curr)));
    // A bare pointer carries no size, so each array must hold the 40 * 30 values given to the
    // constructor, row by row as boost::multi_array stores them.
    ASSERT_TRUE(onArrays.runTrec(prev.data(), curr.data()));
    EXPECT_EQ(onArrays.getStatus(), 0u);
    EXPECT_EQ(onArrays.getGlobalVectorX(), onGrids.getGlobalVectorX());
    EXPECT_EQ(onArrays.getGlobalVectorY(), onGrids.getGlobalVectorY());
    for (int i = 0; i < 40 * 30; ++i) {
        ASSERT_EQ(onArrays.getMotionFieldPointerX()->get(i), onGrids.getMotionFieldPointerX()->get(i)) << i;
        ASSERT_EQ(onArrays.getMotionFieldPointerY()->get(i), onGrids.getMotionFieldPointerY()->get(i)) << i;
    }
    // Arrays without a usable value fail as grids do.
    const Raster missing = test::filled(40, 30, -999);
    EXPECT_FALSE(onArrays.runTrec(missing.data(), curr.data()));
    EXPECT_EQ(onArrays.getStatus(), 1ul << 22);
    EXPECT_TRUE(test::allEqual(*onArrays.getMotionFieldPointerX(), -999.0));
}

TEST(TrecAlgorithm, GlobalRunFillsBothFields)
{
    Raster prev = test::filled(30, 30, 0);
    // A single block on an empty background has one clear best match, so the expected vector is
    // exactly the shift, with positive x to the right and positive y downwards.
    test::paint(prev, 10, 10, 6, 5, 35);
    const Grid<double> a(prev);
    const Grid<double> b(test::shifted(prev, -2, 3, 0));
    TrecAlgorithm algorithm(30, 30, TrecConf());
    ASSERT_TRUE(algorithm.runGlobal(a, b));
    EXPECT_EQ(algorithm.getGlobalVectorX(), -2.0);
    EXPECT_EQ(algorithm.getGlobalVectorY(), 3.0);
    EXPECT_TRUE(test::allEqual(algorithm.getMotionFieldX(), -2.0));
    EXPECT_TRUE(test::allEqual(algorithm.getMotionFieldY(), 3.0));
    // With a previous vector the result is a quarter of the old plus three quarters of the new:
    // 0.5 - 1.5 = -1 for x and -0.25 + 2.25 = 2 for y. The weights are exact in binary, so plain
    // equality holds.
    ASSERT_TRUE(algorithm.runGlobal(a, b, 2.0, -1.0));
    EXPECT_EQ(algorithm.getGlobalVectorX(), 0.25 * 2.0 + 0.75 * -2.0);
    EXPECT_EQ(algorithm.getGlobalVectorY(), 0.25 * -1.0 + 0.75 * 3.0);
}

} // namespace
} // namespace ozk

// Objects that own their grids cannot be copied member by member.
static_assert(!std::is_copy_constructible<ozk::TrecAlgorithm>::value, "TrecAlgorithm must not be copied");
// Copying and assigning are asserted separately because a class can forbid one and still allow the
// other.
static_assert(!std::is_copy_assignable<ozk::TrecAlgorithm>::value, "TrecAlgorithm must not be assigned");
static_assert(!std::is_copy_constructible<ozk::TrecCalculation>::value, "TrecCalculation must not be copied");
static_assert(!std::is_copy_assignable<ozk::TrecCalculation>::value, "TrecCalculation must not be assigned");
