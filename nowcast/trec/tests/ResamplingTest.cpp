/*
 * Checks three operations that replace a grid by one of another size: decimateTriNX shrinks by
 * whole factors, interpTriNX enlarges by whole factors, and resizeData crops or pads with zeros
 * around the centre. Shrinking is judged largely by the sum of all cells, which total computes,
 * because each source cell is shared out among coarse cells. Arguments that cannot be carried out
 * must leave both sizes and values as they were.
 */
#include "Resampling.h"

#include "GridFixtures.h"

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::sameGrid;

namespace {

double total(const Grid::Grid<double>& g)
{
    double sum = 0.0;
    for (int i = 0; i < g.size(); ++i)
        sum += g.get(i);
    return sum;
}

TEST(DecimateTriNX, KeepsTheWeightedTotal)
{
    struct Case {
        int nx, ny, fx, fy;
        int outX, outY;
        double usedCells;
    };
    // usedCells counts the source cells in complete blocks. Ten columns by 3 give 3 coarse columns
    // from 9 source columns, so 90 cells of 1 divided by 3 * 2 must total 15.
    const Case cases[] = {
        {10, 10, 2, 2, 5, 5, 100},
        {10, 10, 3, 2, 3, 5, 9 * 10}, // one column left over
        {11, 9, 2, 3, 5, 3, 10 * 9},
        {8, 6, 1, 1, 8, 6, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << " by " << c.fx << "," << c.fy);
        Grid::Grid<double> g = constGrid(c.nx, c.ny, 1.0);
        decimateTriNX(&g, c.fx, c.fy);
        EXPECT_EQ(g.sizeX(), c.outX);
        EXPECT_EQ(g.sizeY(), c.outY);
        EXPECT_NEAR(total(g), c.usedCells / (c.fx * c.fy), 1e-9);
        for (int i = 0; i < g.size(); ++i)
            EXPECT_GE(g.get(i), 0.0) << i;
    }
}

TEST(DecimateTriNX, SpreadsEachCellBilinearly)
{
    // A single unit cell at source (1, 0) with factors 2, 2 sits half way
    // between coarse columns 0 and 1 of coarse row 0.
    Grid::Grid<double> g = makeGrid(4, 4, [](int x, int y) { return x == 1 && y == 0 ? 1.0 : 0.0; });
    decimateTriNX(&g, 2, 2);
    // The cell is scaled by 1 / (2 * 2) = 0.25 and split evenly between the two columns, 0.125
    // each; row 1 gets nothing because y = 0 falls exactly on row 0.
    const Grid::Grid<double> expected = makeGrid(2, 2, [](int, int y) { return y == 0 ? 0.125 : 0.0; });
    EXPECT_TRUE(sameGrid(g, expected));

    // Source (3, 3) lies beyond the last coarse cell: its share stays there.
    Grid::Grid<double> last = makeGrid(4, 4, [](int x, int y) { return x == 3 && y == 3 ? 1.0 : 0.0; });
    // Source 3 maps to coarse position 1.5, and coarse cell 2 does not exist, so the full 0.25
    // goes to cell (1, 1) and the total is kept.
    decimateTriNX(&last, 2, 2);
    EXPECT_DOUBLE_EQ(last.get(1, 1), 0.25);
    EXPECT_DOUBLE_EQ(total(last), 0.25);
}

TEST(DecimateTriNX, UnfitArgumentsChangeNothing)
{
    const Grid::Grid<double> source = makeGrid(10, 10, [](int x, int y) { return x + 0.5 * y; });
    // A side reduced to a single cell is refused as well: 10 / 6 and 10 / 10 both give 1, and 10 /
    // 11 gives 0.
    const int cases[][2] = {{6, 6}, {0, 2}, {2, 0}, {-1, 2}, {2, -3}, {10, 2}, {2, 11}};
    for (const auto& f : cases) {
        Grid::Grid<double> g(source);
        decimateTriNX(&g, f[0], f[1]);
        EXPECT_TRUE(sameGrid(g, source)) << f[0] << "," << f[1];
    }
    decimateTriNX(nullptr, 2, 2);
}

TEST(InterpTriNX, BlocksBetweenNeighbours)
{
    const Grid::Grid<double> source = makeGrid(3, 2, [](int x, int y) { return 1.0 + 2.0 * x + 10.0 * y; });
    Grid::Grid<double> g(source);
    interpTriNX(&g, 2, 3);
    ASSERT_EQ(g.sizeX(), 6);
    ASSERT_EQ(g.sizeY(), 6);
    EXPECT_EQ(g.get(0, 0), source.get(0, 0));
    // Fine column 1 lies half way between source columns 0 and 1, which hold 1 and 3 in row 0, so
    // it gets 2. The next check sits on source column 1, a third of the way from row 0 to row 1: 3
    // + 10 / 3.
    EXPECT_DOUBLE_EQ(g.get(1, 0), (source.get(0, 0) + source.get(1, 0)) / 2);
    EXPECT_DOUBLE_EQ(g.get(2, 1), source.get(1, 0) + (source.get(1, 1) - source.get(1, 0)) / 3);
    // The last source column and row are held over their blocks.
    EXPECT_DOUBLE_EQ(g.get(5, 0), source.get(2, 0));
    EXPECT_DOUBLE_EQ(g.get(4, 4), source.get(2, 1));
    EXPECT_DOUBLE_EQ(g.get(0, 5), source.get(0, 1));

    // Interpolating then decimating by the same factors keeps the total.
    Grid::Grid<double> ones = constGrid(4, 5, 1.0);
    interpTriNX(&ones, 3, 2);
    // Twenty ones grow to 12 x 10 = 120 ones; decimation then divides by 3 * 2 and returns to 20.
    EXPECT_NEAR(total(ones), 4 * 5 * 3 * 2, 1e-9);
    decimateTriNX(&ones, 3, 2);
    EXPECT_EQ(ones.sizeX(), 4);
    EXPECT_EQ(ones.sizeY(), 5);
    EXPECT_NEAR(total(ones), 20.0, 1e-9);
}

TEST(InterpTriNX, UnfitArgumentsChangeNothing)
{
    const Grid::Grid<double> source = makeGrid(3, 2, [](int x, int y) { return x - 1.0 * y; });
    // With 65536 each side still fits an int, 196608 by 131072, but the cell count does not, so
    // sides and product both need checking.
    const int cases[][2] = {{0, 1}, {1, 0}, {-2, 2}, {2, -2}, {2147483647, 2}, {65536, 65536}};
    for (const auto& f : cases) {
        Grid::Grid<double> g(source);
        interpTriNX(&g, f[0], f[1]);
        EXPECT_TRUE(sameGrid(g, source)) << f[0] << "," << f[1];
    }
    // The factors are positive here, yet a 1 x 1 grid has no neighbour to interpolate towards and
    // keeps its size.
    Grid::Grid<double> single = constGrid(1, 1, 2.0);
    interpTriNX(&single, 1, 4);
    EXPECT_TRUE(sameGrid(single, constGrid(1, 1, 2.0)));
    interpTriNX(nullptr, 2, 2);
}

TEST(ResizeData, PadsAndCropsAroundTheCentre)
{
    const Grid::Grid<double> source = makeGrid(4, 4, [](int x, int y) { return 1.0 + x + 10.0 * y; });
    struct Case {
        int nx, ny;
        int hx, hy; // new cell (i, j) holds old cell (i - hx, j - hy)
    };
    // The offsets are (new - old) / 2 truncated towards zero: 4 to 7 gives 1, 4 to 5 gives 0, and
    // 4 to 1 gives -1. An odd leftover column or row therefore goes to the far side, whether added
    // or removed.
    const Case cases[] = {{7, 4, 1, 0},  {4, 7, 0, 1},  {6, 6, 1, 1},   {5, 4, 0, 0},
                          {2, 4, -1, 0}, {4, 1, 0, -1}, {1, 1, -1, -1}, {3, 9, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny);
        Grid::Grid<double> g(source);
        resizeData(&g, c.nx, c.ny);
        const Grid::Grid<double> expected = makeGrid(c.nx, c.ny, [&](int i, int j) {
            const int x = i - c.hx;
            const int y = j - c.hy;
            return x >= 0 && x < 4 && y >= 0 && y < 4 ? source.get(x, y) : 0.0;
        });
        EXPECT_TRUE(sameGrid(g, expected));
    }

    // Shrinking by 3 drops one column in front and two behind.
    Grid::Grid<double> wide = makeGrid(7, 4, [](int x, int) { return x; });
    resizeData(&wide, 4, 4);
    EXPECT_TRUE(sameGrid(wide, makeGrid(4, 4, [](int x, int) { return x + 1.0; })));
}

TEST(ResizeData, UnfitArgumentsChangeNothing)
{
    const Grid::Grid<double> source = makeGrid(4, 3, [](int x, int y) { return x * 3.0 + y; });
    // The first entry asks for the size the grid already has. The last one has sides that fit an
    // int but a cell count of 2^32 that does not.
    const int cases[][2] = {{4, 3}, {0, 3}, {4, 0}, {-1, 5}, {5, -1}, {2147483647, 2}, {65536, 65536}};
    for (const auto& size : cases) {
        Grid::Grid<double> g(source);
        resizeData(&g, size[0], size[1]);
        EXPECT_TRUE(sameGrid(g, source)) << size[0] << "," << size[1];
    }
    resizeData(nullptr, 3, 3);
}

} // namespace
