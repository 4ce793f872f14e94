/*
 * Exercises the Grid template itself: storage order, copying, resizing, the checks that abort on
 * bad sizes or indexes, interpolation, block averages and in-place element operations. Expected
 * values are mostly worked out by hand from simple fills such as x + 10 y, where the value tells
 * which cell it came from. The interpolators answer a point outside their valid region with 0,
 * whereas blockAvg answers an empty block with NaN, so callers have to test for each differently.
 */
#include "GridFixtures.h"

#include <cmath>
#include <functional>
#include <limits>

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::row;
using Grid::test::sameGrid;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GridAccess, LinearAndCellIndexAddressTheSameStorage)
{
    Grid::Grid<double> g(4, 3);
    EXPECT_EQ(g.sizeX(), 4);
    EXPECT_EQ(g.sizeY(), 3);
    EXPECT_EQ(g.size(), 12);
    // Storage runs along x first: cell (1, 2) in a grid 4 wide is element 1 + 4 * 2 = 9, whether
    // reached through get or through the raw array.
    g.set(1, 2, 7.5);
    EXPECT_EQ(g.get(9), 7.5);
    EXPECT_EQ(g.getGrid()[1 + 4 * 2], 7.5);
    g.set(0, 0.0);
    g.add(0, 0, 1.25);
    g.add(0, 0, 1.25);
    EXPECT_EQ(g.get(0), 2.5);

    Grid::Grid<int> flags(1, 1);
    flags.set(0, 0, 3);
    EXPECT_EQ(flags.get(0), 3);
    Grid::Grid<bool> marks(2, 2);
    marks.set(1, 1, true);
    EXPECT_TRUE(marks.get(3));
}

TEST(GridAccess, CopiesAreDeep)
{
    Grid::Grid<double> source = makeGrid(3, 2, [](int x, int y) { return x + 10 * y; });
    Grid::Grid<double> copy(source);
    copy.set(0, 0, -1.0);
    EXPECT_EQ(source.get(0, 0), 0.0);

    // The target starts with other sizes, so assignment has to replace its dimensions and storage
    // as well as its values.
    Grid::Grid<double> assigned(7, 9);
    assigned = source;
    EXPECT_TRUE(sameGrid(assigned, source));
    assigned.set(2, 1, -5.0);
    EXPECT_EQ(source.get(2, 1), 12.0);

    // Assigning a grid to itself must keep its contents; releasing the old storage before reading
    // the source would lose them.
    Grid::Grid<double>& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.get(2, 1), -5.0);
    EXPECT_EQ(assigned.sizeX(), 3);
}

TEST(GridAccess, ResizeGivesNewSizes)
{
    Grid::Grid<double> g = constGrid(3, 3, 4.0);
    // Only the new sizes and the access to the last cell, 4 + 5 * 1 = 9, are checked. What the
    // elements hold after a resize is left open here.
    g.resize(5, 2);
    EXPECT_EQ(g.sizeX(), 5);
    EXPECT_EQ(g.sizeY(), 2);
    EXPECT_EQ(g.size(), 10);
    g.set(4, 1, 1.0);
    EXPECT_EQ(g.get(9), 1.0);
}

TEST(GridAccessDeathTest, PreconditionsHoldInEveryBuild)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // plain fork, which matters when other threads may exist.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"zero width", [] { Grid::Grid<double> g(0, 3); }, "x > 0"},
        {"negative height", [] { Grid::Grid<int> g(2, -1); }, "y > 0"},
        {"resize to zero",
         [] {
             Grid::Grid<double> g(2, 2);
             g.resize(0, 2);
         },
         "x_dim > 0"},
        {"index below",
         [] {
             Grid::Grid<double> g(2, 2);
             g.get(-1);
         },
         "index >= 0"},
        {"index past the end",
         [] {
             Grid::Grid<double> g(2, 2);
             g.set(4, 1.0);
         },
         "index < m_size"},
        {"column past the end",
         [] {
             // Column 3 of row 0 would be linear element 3, which lies inside the 6 elements, so
             // only a check on each coordinate catches it.
             Grid::Grid<double> g(3, 2);
             g.get(3, 0);
         },
         "cx < m_size_x"},
        {"negative row",
         [] {
             Grid::Grid<bool> g(3, 2);
             g.set(0, -1, true);
         },
         "cy >= 0"},
        {"row past the end",
         [] {
             Grid::Grid<double> g(3, 2);
             g.add(1, 2, 1.0);
         },
         "cy < m_size_y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call runs in a child process, so the loop goes on after the abort. The message is
        // matched as a regular expression against the child's error output.
        EXPECT_DEATH(c.call(), c.message);
    }
}

TEST(GridInterpolation, ConvolutionKernel)
{
    // The kernel works on the four samples passed to it; the 1 x 1 grid is there only to call the
    // member on.
    const Grid::Grid<double> g(1, 1);
    // The fraction t runs between the two middle samples: t = 0 gives p[1] = 2 and t = 1 gives
    // p[2] = 4.
    const double p[4] = {1.0, 2.0, 4.0, 8.0};
    EXPECT_EQ(g.bcConvKernel(0.0, p), 2.0);
    EXPECT_EQ(g.bcConvKernel(1.0, p), 4.0);
    const double flat[4] = {3.5, 3.5, 3.5, 3.5};
    for (double t : {0.1, 0.37, 0.5, 0.93})
        EXPECT_NEAR(g.bcConvKernel(t, flat), 3.5, 1e-12) << t;
    // Samples -1, 0, 1, 2 sit at those same positions, so a kernel that reproduces straight lines
    // returns t itself, here 0.3.
    const double line[4] = {-1.0, 0.0, 1.0, 2.0};
    EXPECT_NEAR(g.bcConvKernel(0.3, line), 0.3, 1e-12);
}

TEST(GridInterpolation, LinearFieldsAreReproduced)
{
    const Grid::Grid<double> gx = makeGrid(10, 10, [](int x, int) { return x; });
    const Grid::Grid<double> gy = makeGrid(10, 10, [](int, int y) { return y; });
    EXPECT_NEAR(gx.bcInterp(3.25, 2.75), 3.25, 1e-12);
    EXPECT_NEAR(gx.blInterp(3.25, 2.75), 3.25, 1e-12);
    EXPECT_NEAR(gy.bcInterp(3.25, 2.75), 2.75, 1e-12);
    EXPECT_NEAR(gy.blInterp(3.25, 2.75), 2.75, 1e-12);
}

TEST(GridInterpolation, ValidRegions)
{
    // The field is at least 1 everywhere, so a result of 0 can only mean that the point was
    // rejected.
    const Grid::Grid<double> g = makeGrid(10, 8, [](int x, int y) { return 1 + x * x + 3 * y; });
    struct Case {
        double x, y;
        bool cubicValid, linearValid;
    };
    const double huge = 1e300;
    const double inf = std::numeric_limits<double>::infinity();
    // The cubic reads from one cell before the point's cell to two after it: x = 7.99 needs
    // columns 6 to 9 and fits a grid 10 wide, while x = 8.0 would need column 10. The linear one
    // needs a single further cell, so it accepts 8.5 but rejects 9.0. Both reject 0.5, although
    // the linear one's neighbours 0 and 1 exist. Huge, infinite and NaN coordinates must be turned
    // away before any conversion to int, which would be undefined for them.
    const Case cases[] = {
        {1.0, 1.0, true, true},    {0.5, 5.0, false, false},  {0.5, 0.5, false, false},
        {1.5, 1.5, true, true},    {7.99, 4.0, true, true},   {8.0, 4.0, false, true},
        {8.5, 4.0, false, true},   {9.0, 4.0, false, false},  {4.0, 5.99, true, true},
        {4.0, 6.0, false, true},   {4.0, 7.0, false, false},  {-0.5, 3.0, false, false},
        {-3.0, 3.0, false, false}, {huge, 3.0, false, false}, {3.0, -huge, false, false},
        {kNaN, 3.0, false, false}, {3.0, kNaN, false, false}, {inf, 3.0, false, false},
    };
    for (const Case& c : cases) {
        const bool cubicNonZero = g.bcInterp(c.x, c.y) != 0.0;
        const bool linearNonZero = g.blInterp(c.x, c.y) != 0.0;
        EXPECT_EQ(cubicNonZero, c.cubicValid) << c.x << "," << c.y;
        EXPECT_EQ(linearNonZero, c.linearValid) << c.x << "," << c.y;
    }
}

TEST(GridInterpolation, GridPointsAndCellMeans)
{
    const Grid::Grid<double> g = makeGrid(10, 10, [](int x, int y) { return std::sin(x) * 7 + y * y; });
    // These are the whole-numbered points inside the cubic's valid region. With both fractions 0
    // the sample comes back exactly, hence no tolerance.
    for (int x = 1; x < 8; ++x)
        for (int y = 1; y < 8; ++y)
            EXPECT_EQ(g.bcInterp(x, y), g.get(x, y)) << x << "," << y;
    EXPECT_DOUBLE_EQ(g.blInterp(1.5, 1.5), (g.get(1, 1) + g.get(2, 1) + g.get(1, 2) + g.get(2, 2)) / 4);
    // At y = 6.25 row 6 weighs 0.75 and row 7 weighs 0.25; x is whole, so column 5 adds nothing.
    EXPECT_DOUBLE_EQ(g.blInterp(4.0, 6.25), 0.75 * g.get(4, 6) + 0.25 * g.get(4, 7));
}

TEST(GridBlockAverage, WidthAdjustmentAndClipping)
{
    // Element (x, y) holds x + 10 y, so a full block's mean is its centre.
    Grid::Grid<double> g = makeGrid(6, 5, [](int x, int y) { return x + 10 * y; });
    struct Case {
        int x, y, width;
        int adjustedWidth;
        double mean;
    };
    // Widths below 3 become 3 and other even widths go up by one, so the block has a centre cell.
    // Only cells inside the grid enter the sum and the divisor: around (-1, 0) just (0, 0) and (0,
    // 1) remain, giving 10 / 2 = 5.
    const Case cases[] = {
        {2, 2, 2, 3, 22.0}, // 2 becomes 3: 3 x 3 block
        {2, 2, 0, 3, 22.0},
        {2, 2, -7, 3, 22.0},
        {2, 2, 4, 5, 22.0},                    // 4 becomes 5
        {0, 0, 3, 3, (0 + 1 + 10 + 11) / 4.0}, // corner: 4 elements
        {5, 4, 3, 3, (44 + 45 + 34 + 35) / 4.0},
        {-1, 0, 3, 3, (0 + 10) / 2.0}, // centre outside, block partly inside
        {6, 4, 3, 3, (45 + 35) / 2.0},
    };
    for (const Case& c : cases) {
        // blockAvg writes the adjusted width back through its argument, so it gets a copy and the
        // table entry stays usable.
        int width = c.width;
        EXPECT_DOUBLE_EQ(g.blockAvg(c.x, c.y, width), c.mean) << c.x << "," << c.y << " w" << c.width;
        EXPECT_EQ(width, c.adjustedWidth);
    }
    // A block that misses the grid has no mean and gives NaN. The extreme centres would overflow
    // int if the half width were simply added or subtracted.
    for (int far : {-5, 20, 2147483647, -2147483647 - 1}) {
        int width = 3;
        EXPECT_TRUE(std::isnan(g.blockAvg(far, 2, width))) << far;
        EXPECT_TRUE(std::isnan(g.blockAvg(2, far, width))) << far;
    }
    // The block covers the whole grid, whose mean is 2.5 from the columns plus 10 * 2 from the
    // rows.
    int wide = 2147483647;
    EXPECT_DOUBLE_EQ(g.blockAvg(0, 0, wide), 22.5);
}

TEST(GridElementwise, Thresholds)
{
    const Grid::Grid<double> g = row({-0.5, 0.0, 0.3, 1.5, -1.5, 2.5, -2.0, kNaN});

    Grid::Grid<double> zeroBelow(g);
    zeroBelow.threshZero(0);
    EXPECT_TRUE(sameGrid(zeroBelow, row({0.0, 0.0, 0.3, 1.5, 0.0, 2.5, 0.0, kNaN})));

    Grid::Grid<double> absBelow(g);
    // The sign of the threshold is ignored: magnitudes below 2 become 0, while -2.0 itself stays.
    // NaN stays too, as it fails every ordered comparison.
    absBelow.threshAbsZero(-2);
    EXPECT_TRUE(sameGrid(absBelow, row({0.0, 0.0, 0.0, 0.0, 0.0, 2.5, -2.0, kNaN})));

    Grid::Grid<double> nan(g);
    nan.nanZero();
    EXPECT_TRUE(sameGrid(nan, row({-0.5, 0.0, 0.3, 1.5, -1.5, 2.5, -2.0, 0.0})));
}

TEST(GridElementwise, ScalingAndDecibels)
{
    // The values go 0, 10, 20, then 0, 5, 10 after halving, then 10^(v / 10), and lin2log brings
    // them back.
    Grid::Grid<double> g = makeGrid(3, 1, [](int x, int) { return 10.0 * x; });
    g.multiplyConst(0.5);
    EXPECT_EQ(g.get(2), 10.0);
    g.log2lin();
    EXPECT_DOUBLE_EQ(g.get(0), 1.0);
    EXPECT_DOUBLE_EQ(g.get(1), std::pow(10.0, 0.5));
    EXPECT_DOUBLE_EQ(g.get(2), 10.0);
    g.lin2log();
    EXPECT_NEAR(g.get(0), 0.0, 1e-12);
    EXPECT_NEAR(g.get(1), 5.0, 1e-12);
    EXPECT_NEAR(g.get(2), 10.0, 1e-12);

    // Nothing is clamped: 5000 dB is 10^500, beyond double, and becomes infinity, while the
    // logarithm of 0 is minus infinity and that of -1 is NaN.
    Grid::Grid<double> edge = makeGrid(3, 1, [](int x, int) {
        return x == 0 ? 0.0 : x == 1 ? -1.0 : 5000.0;
    });
    Grid::Grid<double> lin(edge);
    lin.log2lin();
    EXPECT_TRUE(std::isinf(lin.get(2)));
    edge.lin2log();
    EXPECT_TRUE(std::isinf(edge.get(0)) && edge.get(0) < 0);
    EXPECT_TRUE(std::isnan(edge.get(1)));

    edge.zero();
    EXPECT_TRUE(sameGrid(edge, constGrid(3, 1, 0.0)));
}

} // namespace
