/*
 * Exercises gdTrend, which compares two fields block by block: the mean of a block of b, taken at
 * the position displaced by the motion (u, v), minus the mean of the block of a. Both input fields
 * are modified, since their negative elements are set to 0, so the tests hand over copies or check
 * the inputs afterwards. Arguments that do not fit together must leave the inputs and the output
 * as they were.
 */
#include "Trend.h"

#include "GridFixtures.h"

#include <cmath>

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::sameGrid;

namespace {

TEST(GdTrend, SameFieldsWithoutMotionGiveNoTrend)
{
    // Holds negative elements, such as -5 at (0, 5), so that the clipping of the inputs can be
    // seen.
    const Grid::Grid<double> field = makeGrid(7, 6, [](int x, int y) { return x * 2.0 - y; });
    Grid::Grid<double> a(field);
    Grid::Grid<double> b(field);
    const Grid::Grid<double> zero = constGrid(7, 6, 0.0);
    // Starts at 5 so that the expected zeros must have been written by the call.
    Grid::Grid<double> out = constGrid(7, 6, 5.0);
    int width = 2;
    gdTrend(&a, &b, &zero, &zero, &out, width);
    EXPECT_TRUE(sameGrid(out, constGrid(7, 6, 0.0)));
    EXPECT_EQ(width, 2);
    // Negative elements of both inputs are 0 afterwards.
    Grid::Grid<double> clipped(field);
    clipped.threshZero(0);
    EXPECT_TRUE(sameGrid(a, clipped));
    EXPECT_TRUE(sameGrid(b, clipped));
}

TEST(GdTrend, BlocksFollowTheMotion)
{
    // Element (x, y) of b is x + 10 y, so a full 3 x 3 block of b has the mean
    // of its centre; a is 1 everywhere.
    Grid::Grid<double> a = constGrid(9, 9, 1.0);
    // Neither field has negative elements, so clipping does not disturb the means and both can be
    // used again for the second call.
    Grid::Grid<double> b = makeGrid(9, 9, [](int x, int y) { return x + 10.0 * y; });
    const Grid::Grid<double> u = constGrid(9, 9, 1.4);  // x + 1.4 rounds to x + 1
    const Grid::Grid<double> v = constGrid(9, 9, -1.6); // y - 1.6 rounds to y - 2
    Grid::Grid<double> out(9, 9);
    gdTrend(&a, &b, &u, &v, &out, 3);
    // (4, 4) is displaced to (5, 2), where the block mean is 25, so the trend is 24. (2, 6) goes
    // to (3, 4) and gives 43 - 1 = 42.
    EXPECT_DOUBLE_EQ(out.get(4, 4), (5 + 10.0 * 2) - 1);
    EXPECT_DOUBLE_EQ(out.get(2, 6), (3 + 10.0 * 4) - 1);
    // Displaced to (8, 0): a corner block of four cells.
    EXPECT_DOUBLE_EQ(out.get(7, 2), (7 + 8 + 17 + 18) / 4.0 - 1);
    // Displaced wholly outside the grid: NaN.
    const Grid::Grid<double> far = constGrid(9, 9, 1e12);
    Grid::Grid<double> outFar(9, 9);
    // A displacement of 1e12 does not fit a 32-bit int, so the position must be handled before any
    // such conversion; the block has no cells and hence no mean.
    gdTrend(&a, &b, &far, &v, &outFar, 3);
    EXPECT_TRUE(std::isnan(outFar.get(4, 4)));
}

TEST(GdTrend, UnfitArgumentsChangeNothing)
{
    // Negative inputs reveal a call that clips before it has checked its arguments: -1 and -2
    // would turn into 0.
    Grid::Grid<double> a = constGrid(5, 4, -1.0);
    Grid::Grid<double> b = constGrid(5, 4, -2.0);
    const Grid::Grid<double> zero = constGrid(5, 4, 0.0);
    const Grid::Grid<double> narrow = constGrid(4, 4, 0.0);
    Grid::Grid<double> out = constGrid(5, 4, 3.0);
    Grid::Grid<double> otherOut = constGrid(5, 5, 3.0);
    struct Case {
        const char* name;
        Grid::Grid<double>*a, *b;
        const Grid::Grid<double>*u, *v;
        Grid::Grid<double>* out;
    };
    const Case cases[] = {
        {"u of other sizes", &a, &b, &narrow, &zero, &out},
        {"v of other sizes", &a, &b, &zero, &narrow, &out},
        {"output of other sizes", &a, &b, &zero, &zero, &otherOut},
        {"null a", nullptr, &b, &zero, &zero, &out},
        {"null b", &a, nullptr, &zero, &zero, &out},
        {"null u", &a, &b, nullptr, &zero, &out},
        {"null v", &a, &b, &zero, nullptr, &out},
        {"null output", &a, &b, &zero, &zero, nullptr},
    };
    // The grids are shared by all rows, so each one is compared after each call, including those
    // the row does not pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gdTrend(c.a, c.b, c.u, c.v, c.out, 3);
        EXPECT_TRUE(sameGrid(a, constGrid(5, 4, -1.0)));
        EXPECT_TRUE(sameGrid(b, constGrid(5, 4, -2.0)));
        EXPECT_TRUE(sameGrid(out, constGrid(5, 4, 3.0)));
        EXPECT_TRUE(sameGrid(otherOut, constGrid(5, 5, 3.0)));
    }
}

} // namespace
