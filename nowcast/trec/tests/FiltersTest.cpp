/*
 * Checks maFilt, a moving average, and mdFilt, a median, both of which rewrite the grid they are
 * given in place. Expected values come from slow references built here (lineMean through meanPass
 * and referenceMean for the average, a sorted buffer for the median) or from small cases worked by
 * hand. A comparison with a reference keeps the unfiltered source and filters a copy, because the
 * reference has to read the original values. The remaining tests pin down null grids, unfit
 * widths, NaN, and negative or huge radii.
 */
#include "Filters.h"

#include "GridFixtures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::sameGrid;

namespace {

// Running mean along one line with the window shortened at the ends, the
// straightforward way.
double lineMean(const std::vector<double>& line, int j, int h)
{
    // The window is clamped to the line, so with h = 1 the first cell averages cells 0 and 1 and
    // divides by 2, not 3.
    const int lo = std::max(0, j - h);
    const int hi = std::min(static_cast<int>(line.size()) - 1, j + h);
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k)
        sum += line[k];
    return sum / (hi - lo + 1);
}

// One pass of lineMean along every row (alongX) or every column.
Grid::Grid<double> meanPass(const Grid::Grid<double>& g, int h, bool alongX)
{
    // The copy supplies the sizes, and its elements are all overwritten. Means are read from g and
    // written to out, so no mean is fed with cells already averaged in the same pass.
    Grid::Grid<double> out(g);
    const int lines = alongX ? g.sizeY() : g.sizeX();
    const int length = alongX ? g.sizeX() : g.sizeY();
    for (int l = 0; l < lines; ++l) {
        std::vector<double> line;
        for (int k = 0; k < length; ++k)
            line.push_back(alongX ? g.get(k, l) : g.get(l, k));
        for (int k = 0; k < length; ++k) {
            if (alongX)
                out.set(k, l, lineMean(line, k, h));
            else
                out.set(l, k, lineMean(line, k, h));
        }
    }
    return out;
}

Grid::Grid<double> referenceMean(const Grid::Grid<double>& g, int h)
{
    // The columns are averaged first and the rows of that result second. The order of the passes
    // affects rounding only, since each divisor depends on position alone.
    return meanPass(meanPass(g, h, false), h, true);
}

TEST(MaFilt, MatchesShortenedWindowMeans)
{
    struct Case {
        int nx, ny, width, h;
    };
    // h is the expected half width, width / 2 in integer division, so widths 2 and 3 share h = 1
    // and widths 4 and 5 share h = 2. The 5 x 5 case with width 5 shows that a window as wide as
    // the grid is still filtered.
    const Case cases[] = {{9, 7, 3, 1},   {9, 7, 2, 1}, {12, 11, 5, 2},
                          {12, 11, 4, 2}, {5, 5, 5, 2}, {8, 20, 7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << " width " << c.width);
        const Grid::Grid<double> source =
            makeGrid(c.nx, c.ny, [](int x, int y) { return std::fmod(x * 7.3 + y * y * 1.9, 11.0) - 3.0; });
        Grid::Grid<double> g(source);
        maFilt(&g, c.width);
        const Grid::Grid<double> expected = referenceMean(source, c.h);
        for (int i = 0; i < g.size(); ++i)
            EXPECT_NEAR(g.get(i), expected.get(i), 1e-12) << i;
    }
}

TEST(MaFilt, SpikeIsSpreadOverTheWindow)
{
    // The spike is far enough from the borders that no window holding it is shortened. Nine cells
    // see it, and each gets 9 / 9 = 1.
    Grid::Grid<double> g = makeGrid(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 9.0 : 0.0; });
    maFilt(&g, 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool near = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1;
            EXPECT_NEAR(g.get(x, y), near ? 1.0 : 0.0, 1e-12) << x << "," << y;
        }
}

TEST(MaFilt, ConstantAndTinyValues)
{
    Grid::Grid<double> g = constGrid(6, 6, 4.25);
    maFilt(&g, 3);
    for (int i = 0; i < g.size(); ++i)
        EXPECT_NEAR(g.get(i), 4.25, 1e-12);

    // A constant of 1e-13 must come out as exactly 0, as sameGrid has no tolerance: means this
    // small are flushed to zero.
    Grid::Grid<double> tiny = constGrid(5, 5, 1e-13);
    maFilt(&tiny, 3);
    EXPECT_TRUE(sameGrid(tiny, constGrid(5, 5, 0.0)));
}

TEST(MaFilt, UnfitArgumentsChangeNothing)
{
    const Grid::Grid<double> source = makeGrid(6, 4, [](int x, int y) { return x * y; });
    struct Case {
        const char* name;
        int width;
    };
    // The grid is 6 x 4, so width 5 fits the columns but not the rows, and one unfit direction is
    // enough to skip both. The last width is the largest int, where even width + 1 would overflow.
    const Case cases[] = {{"width 1", 1},
                          {"width 0", 0},
                          {"negative width", -4},
                          {"fewer rows than the width", 5},
                          {"fewer columns than the width", 7},
                          {"huge width", 2147483647}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid::Grid<double> g(source);
        maFilt(&g, c.width);
        EXPECT_TRUE(sameGrid(g, source));
    }
    maFilt(nullptr, 3);
}

TEST(MdFilt, SpikesBordersAndNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        Grid::Grid<double> g = makeGrid(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 100.0 : 1.0; });
        mdFilt(&g, 1);
        // Interior: the spike is gone. Corner: four ones and five zeros.
        EXPECT_EQ(g.get(2, 2), 1.0);
        EXPECT_EQ(g.get(1, 3), 1.0);
        EXPECT_EQ(g.get(0, 0), 0.0);
        EXPECT_EQ(g.get(4, 4), 0.0);
        // Edge: six ones and three zeros.
        EXPECT_EQ(g.get(2, 0), 1.0);
    }
    {
        // The 3 x 3 window always counts nine values, with zeros for cells outside the grid, and
        // the median is sorted element 4. A corner sorts to five zeros and four fives, giving 0;
        // an edge has three zeros and six fives, giving 5.
        Grid::Grid<double> g = constGrid(4, 4, 5.0);
        mdFilt(&g, 1);
        EXPECT_EQ(g.get(0, 0), 0.0);
        EXPECT_EQ(g.get(3, 0), 0.0);
        EXPECT_EQ(g.get(1, 1), 5.0);
        EXPECT_EQ(g.get(1, 0), 5.0);
    }
    {
        // Negative values sort before the border's zeros.
        Grid::Grid<double> g = constGrid(4, 4, -5.0);
        mdFilt(&g, 1);
        EXPECT_EQ(g.get(0, 0), 0.0);
        EXPECT_EQ(g.get(1, 0), -5.0);
        EXPECT_EQ(g.get(1, 1), -5.0);
    }
    {
        // Radius 0 makes the window the cell itself, so finite values pass unchanged and only the
        // NaN becomes 0.
        Grid::Grid<double> g =
            makeGrid(3, 2, [nan](int x, int y) { return x == 1 && y == 1 ? nan : x + 10.0 * y; });
        Grid::Grid<double> expected =
            makeGrid(3, 2, [](int x, int y) { return x == 1 && y == 1 ? 0.0 : x + 10.0 * y; });
        mdFilt(&g, 0);
        EXPECT_TRUE(sameGrid(g, expected));
    }
}

TEST(MdFilt, MatchesFullBufferMedian)
{
    // Reference: a buffer of (2r + 1)^2 zeros filled with the window and
    // sorted, for mixed signs and radii that reach past the grid.
    const Grid::Grid<double> source =
        makeGrid(7, 6, [](int x, int y) { return std::fmod(x * 3.7 - y * 5.1, 9.0); });
    // Radii 5 and 9 exceed what the 7 x 6 grid can fill: r = 9 needs 361 values and at most 42
    // come from cells, the rest being zeros.
    for (int r : {1, 2, 3, 5, 9}) {
        Grid::Grid<double> g(source);
        mdFilt(&g, r);
        const int n = (2 * r + 1) * (2 * r + 1);
        for (int x = 0; x < 7; ++x)
            for (int y = 0; y < 6; ++y) {
                // The buffer is rebuilt for each cell, since sorting moves the values and the zero
                // padding must be complete again.
                std::vector<double> buffer(n, 0.0);
                int k = 0;
                for (int cx = std::max(0, x - r); cx <= std::min(6, x + r); ++cx)
                    for (int cy = std::max(0, y - r); cy <= std::min(5, y + r); ++cy)
                        buffer[k++] = source.get(cx, cy);
                std::sort(buffer.begin(), buffer.end());
                EXPECT_EQ(g.get(x, y), buffer[(n - 1) / 2]) << "r " << r << " at " << x << "," << y;
            }
    }
}

TEST(MdFilt, ExtremeRadii)
{
    // The half in the fill keeps every source value away from 0, so an all-zero result can't be an
    // untouched grid.
    const Grid::Grid<double> source = makeGrid(4, 3, [](int x, int y) { return x - 2.0 * y + 0.5; });
    // Unlike an unfit width in maFilt, a negative radius clears the grid. At the largest int 2r +
    // 1 overflows, and at 100000 the side still fits an int but its square, about 4e10, does not.
    for (int r : {-1, -3, 2147483647, -2147483647 - 1, 100000}) {
        Grid::Grid<double> g(source);
        mdFilt(&g, r);
        // Negative radii select nothing; huge windows are mostly border zeros.
        EXPECT_TRUE(sameGrid(g, constGrid(4, 3, 0.0))) << r;
    }
    mdFilt(nullptr, 1);
}

} // namespace
