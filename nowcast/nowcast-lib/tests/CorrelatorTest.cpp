/*
 * Checks the motion fields that Correlator::run derives from a series of rasters. Small synthetic
 * rasters with a known displacement go in, and two fields come back behind whatever the output
 * vector already holds: first the x components, then the y components, with -999 where there is no
 * vector. Malformed calls are tested through the message they throw, the blending with an earlier
 * result directly on TrecAlgorithm, and parallel runs against a single-threaded baseline. Expected
 * values are compared exactly, without a tolerance, so a change in the order of floating-point
 * operations can make these tests fail.
 */
#include <ozk/Correlator.h>
#include <ozk/TrecAlgorithm.h>

#include "TestRasters.h"

#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ozk {
namespace {

using test::Raster;
using Rasters = std::vector<Raster>;
using Stamps = std::vector<unsigned int>;

// Returns the message of the std::runtime_error that the run throws. An exception of another type
// is not caught here and fails the test.
std::string failureOf(const CorrelationConfig* conf, const Rasters& rasters, const Stamps& stamps,
                      Rasters& out)
{
    try {
        Correlator(conf).run({}, rasters, stamps, out);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Correlator, MalformedCallsAreReportedInOrder)
{
    const TrecConf trec;
    const DartsConf darts{boost::property_tree::ptree()};
    // Sizes are given as width, then height, while shape()[0] of a raster is its number of rows.
    const Raster a = test::filled(120, 100, 20);
    const Raster wider = test::filled(121, 100, 20);
    const Raster taller = test::filled(120, 101, 20);
    struct Case {
        const char* name;
        const CorrelationConfig* conf;
        Rasters rasters;
        Stamps stamps;
        std::string message;
    };
    // The rows fix the precedence of the checks: stamps, shape, algorithm, number of rasters. The
    // first row breaks three rules at once, with three stamps for two rasters, widths of 120 and
    // 121 and an unknown algorithm, yet must report the stamps. The last row shows that an unknown
    // algorithm is reported before too few rasters.
    const std::vector<Case> cases = {
        {"stamps first",
         &darts,
         {a, wider},
         {1, 2, 3},
         "Number of time-stamps does not match number of rasters"},
        {"two rasters, three stamps",
         &trec,
         {a, a},
         {1, 2, 3},
         "Number of time-stamps does not match number of rasters"},
        {"then the shape", &darts, {a, wider}, {1, 2}, "Input rasters dimensions mismatch"},
        {"rows differ", &trec, {a, a, taller}, {1, 2, 3}, "Input rasters dimensions mismatch"},
        {"then the algorithm", &darts, {a, a}, {1, 2}, "Unknown algorithm"},
        {"no configuration", nullptr, {a, a}, {1, 2}, "Unknown algorithm"},
        {"one raster", &trec, {a}, {1}, "At least two rasters are required"},
        {"no raster", &trec, {}, {}, "At least two rasters are required"},
        {"no raster, unknown algorithm", &darts, {}, {}, "Unknown algorithm"},
    };
    for (const Case& c : cases) {
        // One raster is already in the output, so a size of 1 afterwards shows that the failed
        // call appended nothing.
        Rasters out(1, test::filled(2, 2, 7));
        EXPECT_EQ(failureOf(c.conf, c.rasters, c.stamps, out), c.message) << c.name;
        EXPECT_EQ(out.size(), 1u) << c.name;
    }
}

// Takes the output by value: the run appends to a copy and the caller's vector stays as it was.
// The stamps are all 0, one per raster, which is enough to pass the check of their number.
Rasters runOn(const TrecConf& conf, const Rasters& rasters, Rasters out = {})
{
    Correlator(&conf).run({}, rasters, Stamps(rasters.size(), 0), out);
    return out;
}

// 40 x 40 rasters of 0 with a 5 x 5 block of 30, moved by (dx, dy).
Rasters movingBlock(int dx, int dy)
{
    Raster prev = test::filled(40, 40, 0.0);
    test::paint(prev, 16, 17, 5, 5, 30.0);
    return {prev, test::shifted(prev, dx, dy, 0.0)};
}

TEST(Correlator, MovingBlockGivesAUniformField)
{
    const Rasters out = runOn(TrecConf(), movingBlock(2, -1));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].shape()[0], 40u);
    ASSERT_EQ(out[0].shape()[1], 40u);
    EXPECT_TRUE(test::allEqual(Grid<double>(out[0]), 2.0));
    EXPECT_TRUE(test::allEqual(Grid<double>(out[1]), -1.0));
}

TEST(Correlator, DerivedCasesOfTheMovingBlock)
{
    // Without global weight only elements near a box that found the block
    // get a vector; with spatial decay the rest end 0, without it -999.
    TrecConf noWeight;
    noWeight.m_field_global_weight = 0.0;
    Rasters out = runOn(noWeight, movingBlock(2, -1));
    // Element (18, 18) lies inside the painted block, the corners far from it.
    EXPECT_EQ(out[0][18][18], 2.0);
    EXPECT_EQ(out[1][18][18], -1.0);
    EXPECT_EQ(out[0][0][0], 0.0);
    EXPECT_EQ(out[1][39][39], 0.0);

    // The global weight is still 0 from above, so now neither mechanism fills the elements far
    // from the block.
    noWeight.m_field_spatial_decay = 0;
    out = runOn(noWeight, movingBlock(2, -1));
    EXPECT_EQ(out[0][18][18], 2.0);
    EXPECT_EQ(out[0][0][0], -999.0);
    EXPECT_EQ(out[1][39][0], -999.0);

    // A fresh configuration, so the default global weight applies again: it alone fills the whole
    // field, even without spatial decay.
    TrecConf noDecay;
    noDecay.m_field_spatial_decay = 0;
    out = runOn(noDecay, movingBlock(-3, 2));
    EXPECT_TRUE(test::allEqual(Grid<double>(out[0]), -3.0));
    EXPECT_TRUE(test::allEqual(Grid<double>(out[1]), 2.0));
}

TEST(Correlator, HistoryBlendingThroughTheAlgorithm)
{
    // Local vectors (2, -1) blended with a previous result of (4, -3).
    const Rasters rasters = movingBlock(2, -1);
    struct Case {
        const char* name;
        int method;
        double u;
        double v;
    };
    // The first row relies on the default history weight: 0.75 * 2 + 0.25 * 4 = 2.5 and 0.75 * -1
    // + 0.25 * -3 = -1.5. The second ends halfway between the local and the previous vector: (2 +
    // 4) / 2 = 3 and (-1 - 3) / 2 = -2.
    const Case cases[] = {{"history 0.25", HISTORY_WEIGHTING, 2.5, -1.5},
                          {"change 0.5", CHANGE_WEIGHTING, 3.0, -2.0},
                          {"none", NO_TEMPORAL_SMOOTHING, 2.0, -1.0}};
    for (const Case& c : cases) {
        TrecConf conf;
        conf.m_field_global_weight = 0.0;
        conf.m_field_spatial_decay = 0;
        conf.m_temporal_smoothing_method = c.method;
        conf.m_temporal_smoothing_change_weight = 0.5;
        // Driven directly, because the previous global vector and field are arguments of runTrec.
        TrecAlgorithm algorithm(40, 40, conf);
        Grid<double> prevU(40, 40);
        Grid<double> prevV(40, 40);
        for (int i = 0; i < prevU.size(); ++i) {
            prevU.set(i, 4.0);
            prevV.set(i, -3.0);
        }
        ASSERT_TRUE(
            algorithm.runTrec(Grid<double>(rasters[0]), Grid<double>(rasters[1]), 4.0, -3.0, prevU, prevV));
        EXPECT_EQ(algorithm.getGlobalVectorX(), c.u) << c.name;
        EXPECT_EQ(algorithm.getGlobalVectorY(), c.v) << c.name;
        EXPECT_EQ(algorithm.getMotionFieldX().get(18, 18), c.u) << c.name;
        EXPECT_EQ(algorithm.getMotionFieldY().get(18, 18), c.v) << c.name;
        // The previous field holds 4 here too, but history does not fill an element that has no
        // local vector.
        EXPECT_EQ(algorithm.getMotionFieldX().get(0, 0), -999.0) << c.name;
    }
}

TEST(Correlator, OutputCases)
{
    TrecConf invalid;
    invalid.m_correlation_threshold = 0.0;
    const Raster echo = test::texture(30, 25, 11, 0, 45);
    const Raster quiet = test::filled(30, 25, 5.0);
    const Raster missing = test::filled(30, 25, -999.0);
    const Raster empty(boost::extents[0][0]);
    struct Case {
        const char* name;
        TrecConf conf;
        Rasters rasters;
        std::size_t rows;
        std::size_t columns;
        double value;
    };
    // A field of 0 means no motion, -999 no result. Rasters without echo still give 0, whereas an
    // invalid configuration gives -999 at the full raster size instead of throwing. Empty rasters
    // yield a single element. In the last row the leading raster of missing values must not affect
    // the result.
    const std::vector<Case> cases = {
        {"identical rasters with echo", TrecConf(), {echo, echo}, 25, 30, 0.0},
        {"no echo at all", TrecConf(), {quiet, quiet}, 25, 30, 0.0},
        {"only missing values", TrecConf(), {missing, missing}, 25, 30, -999.0},
        {"invalid configuration", invalid, {echo, echo}, 25, 30, -999.0},
        {"empty rasters", TrecConf(), {empty, empty}, 1, 1, -999.0},
        {"only the last two count", TrecConf(), {missing, echo, echo}, 25, 30, 0.0},
    };
    for (const Case& c : cases) {
        const Rasters out = runOn(c.conf, c.rasters);
        // Fatal on failure, since the lines below index or walk the fields.
        ASSERT_EQ(out.size(), 2u) << c.name;
        for (const Raster& field : out) {
            EXPECT_EQ(field.shape()[0], c.rows) << c.name;
            EXPECT_EQ(field.shape()[1], c.columns) << c.name;
            EXPECT_TRUE(test::allEqual(Grid<double>(field), c.value)) << c.name;
        }
    }
}

TEST(Correlator, AppendsBehindWhatTheCallerHolds)
{
    const Rasters rasters = movingBlock(2, -1);
    // Sizes 3 and 4 differ from the 40 of the new fields, so a replaced or reordered entry would
    // show.
    Rasters out = {test::filled(3, 3, 1.0), test::filled(4, 4, 2.0)};
    out = runOn(TrecConf(), rasters, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0][2][2], 1.0);
    EXPECT_EQ(out[1][3][3], 2.0);
    EXPECT_EQ(out[2][5][5], 2.0);
    EXPECT_EQ(out[3][5][5], -1.0);
}

TEST(Correlator, ConcurrentRunsOnThePoolGiveTheSingleThreadFieldsBitForBit)
{
    // Callers at once, as the service's request threads, each on its own
    // pair: every field equals the one of the calling thread alone.
    const int callers = 8;
    std::vector<Rasters> pairs;
    std::vector<Rasters> alone;
    TrecConf single;
    single.m_threads = 1;
    for (int caller = 0; caller < callers; ++caller) {
        Raster prev = test::texture(90, 70, 100 + caller, 0.0, 45.0);
        // The shifts differ between callers: caller 0 moves by (-1, 2), caller 5 by (1, 1). A
        // field mixed up with another caller's would therefore not match.
        pairs.push_back({prev, test::shifted(prev, caller % 3 - 1, 2 - caller % 4, 0.0)});
        alone.push_back(runOn(single, pairs.back()));
    }
    // Each thread writes only its own element, so no lock is needed. The pairs and baselines are
    // complete before the first thread starts and are only read afterwards.
    std::vector<int> mismatches(callers, 0);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        // The loop variable is captured by value because it changes while the threads run.
        threads.emplace_back([&, caller] {
            TrecConf conf;
            // Gives 0, 2 or 3 threads, never the 1 of the baseline; WorkerPool::run takes 0 as its
            // full concurrency.
            conf.m_threads = caller % 3 == 0 ? 0 : caller % 3 + 1;
            for (int round = 0; round < 3; ++round) {
                const Rasters out = runOn(conf, pairs[caller]);
                // Bytes are compared, not values, so even 0.0 against -0.0 counts as a mismatch.
                for (int f = 0; f < 2; ++f)
                    if (std::memcmp(out[f].data(), alone[caller][f].data(),
                                    sizeof(double) * out[f].num_elements()) != 0)
                        ++mismatches[caller];
            }
        });
    }
    // The counts may be read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    for (int caller = 0; caller < callers; ++caller)
        EXPECT_EQ(mismatches[caller], 0) << "caller " << caller;
}

} // namespace
} // namespace ozk
