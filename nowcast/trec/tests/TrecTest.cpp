/*
 * Checks the configuration, direction arithmetic, error reporting and motion search of the Trec
 * classes. The first tests work on TrecConf and TrecCalculation alone, with plain numbers and no
 * grids. The later ones build a TrecAlgorithm, whose constructor judges the configuration and
 * reports through a status word, and then run it on two synthetic echo fields with a known shift.
 * That last test reuses one algorithm object for a good and a failing run, so its order matters.
 */
#include "TrecClasses.h"

#include "EchoTexture.h"
#include "GridFixtures.h"

#include <cmath>

using Grid::test::makeGrid;

namespace {

// The defaults: CoexistenceTest.cpp compares them with those of ozk::TrecConf.
TEST(TrecConf, CopiesAndAssignment)
{
    // The four changed fields must survive both the copy constructor and the assignment, while
    // m_speed_limit is left untouched and must still read 15.
    Trec::TrecConf changed;
    changed.m_input_precision = 3;
    changed.m_missing_value = -1.5;
    changed.m_field_global_weight = 0.75;
    changed.m_temporal_smoothing_change_weight = 0.5;
    const Trec::TrecConf copy(changed);
    Trec::TrecConf assigned;
    assigned = changed;
    // The cast gives both pointers one type; from a const and a non-const pointer the element type
    // of the braced list could not be deduced.
    for (const Trec::TrecConf* c : {&copy, static_cast<const Trec::TrecConf*>(&assigned)}) {
        EXPECT_EQ(c->m_input_precision, 3);
        EXPECT_EQ(c->m_missing_value, -1.5);
        EXPECT_EQ(c->m_field_global_weight, 0.75);
        EXPECT_EQ(c->m_temporal_smoothing_change_weight, 0.5);
        EXPECT_EQ(c->m_speed_limit, 15);
    }
}

TEST(TrecConf, AdjustForNexradII)
{
    struct Case {
        int width;
        bool result;
        int boxWidth, decay, speedLimit;
    };
    // The accepted rows fit decay = width / 2 - 1, not below 0, and speed limit = width * 15 / 14,
    // both in integers: 28 gives 13 and 30, 3 gives 0 and 3. Widths 0 and -7 must return false
    // with the box width still at 14.
    const Case cases[] = {
        {14, true, 14, 6, 15},  {3, true, 3, 0, 3},    {1, true, 1, 0, 1},
        {28, true, 28, 13, 30}, {0, false, 14, 6, 15}, {-7, false, 14, 6, 15},
    };
    for (const Case& c : cases) {
        // A fresh configuration for each row, because the call writes its results into it.
        Trec::TrecConf conf;
        conf.m_field_feature_box_width = 14;
        EXPECT_EQ(conf.adjustParametersForNexradII(c.width), c.result) << c.width;
        EXPECT_EQ(conf.m_field_feature_box_width, c.boxWidth) << c.width;
        EXPECT_EQ(conf.m_field_spatial_decay, c.decay) << c.width;
        EXPECT_EQ(conf.m_speed_limit, c.speedLimit) << c.width;
    }
}

TEST(TrecDirections, UseTheTruncatedConstants)
{
    const Trec::TrecConf conf;
    const Trec::TrecCalculation calc(40, 40, conf);
    struct Case {
        double angle;
        int quadrant;
    };
    // Full-precision constants would put 3.1415926 in quadrant 2 and
    // 6.2831853 in quadrant 4.
    const Case cases[] = {{0.0, 1},      {1.570795, 1},  {1.5707963, 2}, {3.14159, 2},    {3.1415926, 3},
                          {4.712385, 3}, {4.7123889, 4}, {6.28318, 4},   {6.2831853, -1}, {-0.1, -1}};
    // An upper bound belongs to the lower quadrant: 1.570795 is still in 1 and 1.5707963 is
    // already in 2. Angles below 0 or above 6.28318 give -1.
    for (const Case& c : cases)
        EXPECT_EQ(calc.calculateDirectionQuadrant(c.angle), c.quadrant) << c.angle;

    double direction = 0.0;
    int quadrant = 0;
    // The result is compared exactly with 3.14159; a direction from std::atan2 would be
    // 3.14159265... and fail.
    calc.calculateVectorDirection(-1.0, 0.0, direction, quadrant);
    EXPECT_EQ(direction, 3.14159);
    EXPECT_EQ(quadrant, 2);
    // 6.28318 - 0.785398 is about 5.49778, which lies above 4.712385 and so in quadrant 4.
    calc.calculateVectorDirection(1.0, -1.0, direction, quadrant);
    EXPECT_DOUBLE_EQ(direction, 6.28318 - std::atan(1.0));
    EXPECT_EQ(quadrant, 4);

    double low = 0.0, high = 0.0;
    int lowQuadrant = 0, highQuadrant = 0;
    // The lower end, 0 - 1.570795, is negative and wraps round by 6.28318 to 4.712385. That is the
    // upper bound of quadrant 3, hence 3 and not 4.
    calc.calculateDirectionRange(0.0, 1.570795, low, lowQuadrant, high, highQuadrant);
    EXPECT_DOUBLE_EQ(low, 6.28318 - 1.570795);
    EXPECT_EQ(lowQuadrant, 3);
    EXPECT_EQ(high, 1.570795);
    EXPECT_EQ(highQuadrant, 1);
}

TEST(TrecAlgorithm, StatusBitsOfBadConfigurations)
{
    Trec::TrecConf precision;
    precision.m_input_precision = 4;
    Trec::TrecConf boxAndSpeed;
    boxAndSpeed.m_field_feature_box_width = 0;
    boxAndSpeed.m_speed_limit = 0;
    Trec::TrecConf window;
    window.m_field_spatial_filtering_box_width = 0;
    struct Case {
        const char* name;
        int sizeX, sizeY;
        Trec::TrecConf conf;
        unsigned long status;
    };
    // Errors add up in the status: 2176 is 2048 + 128, bits 11 and 7, for the row with two bad
    // settings.
    const Case cases[] = {
        {"valid", 30, 20, Trec::TrecConf(), 0},
        {"zero width", 0, 5, Trec::TrecConf(), 1},
        {"precision 4", 30, 20, precision, 4},
        {"box width and speed limit 0", 30, 20, boxAndSpeed, 2176},
        {"filtering window 0", 30, 20, window, 1ul << 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trec::TrecAlgorithm algorithm(c.sizeX, c.sizeY, c.conf);
        EXPECT_EQ(algorithm.getStatus(), c.status);
        EXPECT_EQ(algorithm.isGood(), c.status == 0);
    }
}

TEST(TrecAlgorithm, FindsAShiftedPattern)
{
    const int side = 64;
    const int du = 3;
    const int dv = -2;
    const Grid::Grid<double> prev = makeGrid(side, side, Grid::test::echoTexture);
    // Reading the texture at (x - 3, y + 2) moves the pattern by (3, -2): what prev shows at (10,
    // 10) is at (13, 8) in curr.
    const Grid::Grid<double> curr =
        makeGrid(side, side, [](int x, int y) { return Grid::test::echoTexture(x - du, y - dv); });
    Trec::TrecAlgorithm algorithm(side, side, Trec::TrecConf());
    ASSERT_TRUE(algorithm.runTrec(prev, curr));
    EXPECT_NEAR(algorithm.getGlobalVectorX(), du, 0.5);
    EXPECT_NEAR(algorithm.getGlobalVectorY(), dv, 0.5);
    const Grid::Grid<double> u = algorithm.getMotionFieldX();
    const Grid::Grid<double> v = algorithm.getMotionFieldY();
    EXPECT_NEAR(u.get(side / 2, side / 2), du, 0.5);
    EXPECT_NEAR(v.get(side / 2, side / 2), dv, 0.5);

    // One row more than the 64 x 64 the algorithm was built for. The run must fail, set bit 21 and
    // leave -999.0 at (0, 0) of the motion field, although the run before it succeeded.
    const Grid::Grid<double> other(side, side + 1);
    EXPECT_FALSE(algorithm.runTrec(prev, other));
    EXPECT_TRUE(algorithm.getStatus() & (1ul << 21));
    EXPECT_EQ(algorithm.getMotionFieldX().get(0, 0), -999.0);
}

} // namespace
