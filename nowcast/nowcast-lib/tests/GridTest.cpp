/*
 * Checks how a grid maps coordinates to storage, copies its contents and refuses access outside
 * its bounds.
 */
#include <ozk/Grid.h>

#include "TestRasters.h"

#include <gtest/gtest.h>

namespace ozk {
namespace {

TEST(Grid, RasterElementsKeepTheirPlaces)
{
    test::Raster raster(boost::extents[3][4]);
    for (int i = 0; i < 12; ++i)
        raster.data()[i] = i;
    const Grid<double> grid(raster);
    EXPECT_EQ(grid.sizeX(), 4);
    EXPECT_EQ(grid.sizeY(), 3);
    EXPECT_EQ(grid.size(), 12);
    // get takes x before y, the raster row before column; the flat index is 2 * 4 + 1 = 9.
    EXPECT_EQ(grid.get(1, 2), raster[2][1]);
    EXPECT_EQ(grid.get(9), raster[2][1]);
}

TEST(Grid, AddAccumulatesAndCopiesAreDeep)
{
    Grid<double> grid(2, 2);
    grid.set(0, 0, 0.0);
    grid.add(0, 0, 1.5);
    grid.add(0, 0, 1.5);
    EXPECT_EQ(grid.get(0, 0), 3.0);

    Grid<double> copy(grid);
    copy.set(0, 0, 7.0);
    EXPECT_EQ(grid.get(0, 0), 3.0);
    Grid<double> assigned(1, 1);
    // Assignment also takes over the size: the 1 x 1 grid becomes 2 x 2.
    assigned = grid;
    assigned.set(0, 0, 8.0);
    EXPECT_EQ(grid.get(0, 0), 3.0);
    EXPECT_EQ(assigned.sizeX(), 2);
}

TEST(Grid, SingleElementAndEmptyRaster)
{
    Grid<int> one(1, 1);
    one.set(0, 5);
    EXPECT_EQ(one.get(0, 0), 5);

    // A raster without rows is accepted and keeps its width, while Grid<int>(0, 4) below ends the
    // process.
    const test::Raster empty(boost::extents[0][4]);
    const Grid<double> grid(empty);
    EXPECT_EQ(grid.size(), 0);
    EXPECT_EQ(grid.sizeX(), 4);
    const Grid<double> copy(grid);
    EXPECT_EQ(copy.size(), 0);
}

TEST(GridDeathTest, AccessOutsideTheGridEndsTheProcess)
{
    Grid<int> grid(3, 2);
    EXPECT_DEATH(grid.get(6), "precondition");
    // Flat index 3 would exist, so x needs its own check.
    EXPECT_DEATH(grid.get(3, 0), "precondition");
    EXPECT_DEATH(grid.set(0, -1, 1), "precondition");
    EXPECT_DEATH(Grid<int>(0, 4), "precondition");
}

} // namespace
} // namespace ozk
