/*
 * Checks addGrid, which adds the first grid to the second, and assignVal, which copies the cells
 * equal to a marker value from the first grid to the second. Both write into their second
 * argument, and both do nothing when a grid is null or the sizes differ.
 */
#include "GridCombine.h"

#include "GridFixtures.h"

#include <limits>

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::sameGrid;

namespace {

TEST(AddGrid, AddsElementwise)
{
    const Grid::Grid<double> a0 = makeGrid(4, 3, [](int x, int y) { return x + 10.0 * y; });
    Grid::Grid<double> a(a0);
    Grid::Grid<double> b = constGrid(4, 3, 0.5);
    addGrid(&a, &b);
    EXPECT_TRUE(sameGrid(b, makeGrid(4, 3, [](int x, int y) { return x + 10.0 * y + 0.5; })));
    EXPECT_TRUE(sameGrid(a, a0));
}

TEST(AssignVal, CopiesTheMarkedValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row of a reads 0, -999, 2, -999, NaN, so only columns 1 and 3 may reach b; the NaN must
    // not count as a match.
    Grid::Grid<double> a = makeGrid(5, 2, [nan](int x, int) {
        return x == 1 || x == 3 ? -999.0 : x == 4 ? nan : 1.0 * x;
    });
    Grid::Grid<double> b = constGrid(5, 2, 7.0);
    assignVal(&a, &b, -999.0);
    EXPECT_TRUE(sameGrid(b, makeGrid(5, 2, [](int x, int) { return x == 1 || x == 3 ? -999.0 : 7.0; })));

    Grid::Grid<double> untouched = constGrid(5, 2, 7.0);
    // NaN is unequal even to itself, so a NaN marker selects nothing, not even column 4.
    assignVal(&a, &untouched, nan);
    EXPECT_TRUE(sameGrid(untouched, constGrid(5, 2, 7.0)));
}

TEST(GridCombine, UnfitArgumentsChangeNothing)
{
    // 4 x 3 and 3 x 4 both hold 12 elements, so comparing size() alone would let this pair
    // through.
    Grid::Grid<double> a = constGrid(4, 3, -999.0);
    Grid::Grid<double> b = constGrid(3, 4, 1.0);
    Grid::Grid<double> same = constGrid(4, 3, 1.0);
    addGrid(&a, &b);
    assignVal(&a, &b, -999.0);
    EXPECT_TRUE(sameGrid(b, constGrid(3, 4, 1.0)));
    addGrid(nullptr, &same);
    assignVal(nullptr, &same, -999.0);
    addGrid(&a, nullptr);
    assignVal(&a, nullptr, -999.0);
    EXPECT_TRUE(sameGrid(same, constGrid(4, 3, 1.0)));
    EXPECT_TRUE(sameGrid(a, constGrid(4, 3, -999.0)));
}

} // namespace
