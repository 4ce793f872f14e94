/*
 * Runs the global and local cross correlators, and the lag scan and tie rule under them, on small
 * synthetic rasters whose motion is known beforehand. The earlier raster is painted, moved by
 * whole pixels to make the later one, and the vector found must equal that move exactly.
 * Coefficients of full runs get a tolerance of 1e-12 because they come from floating point sums.
 * The local tests also pin down which limits are inclusive and which must be exceeded.
 */
#include <ozk/CrossCorrelator.h>

#include "TestRasters.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace ozk {
namespace {

using test::Raster;

// u counts pixels to the right and v pixels down, so a move up by 2 gives v = -2.
struct GlobalResult {
    double u;
    double v;
    double coefficient;
};

// The outputs start at -1, so a correlator that left them untouched could not pass for one that
// reports (0, 0) with coefficient 0. The correlator takes its size from prev alone, so curr must
// have the same size.
GlobalResult global(const Raster& prev, const Raster& curr, int speedLimit = 15)
{
    const Grid<int> a = test::intGrid(prev);
    const Grid<int> b = test::intGrid(curr);
    GlobalCrossCorrelator correlator(a.sizeX(), a.sizeY());
    GlobalResult result{-1, -1, -1};
    correlator.runCorrelationAnalysis(a, b, speedLimit, 2, 0.55, result.u, result.v);
    result.coefficient = correlator.getCorrCoefficient();
    return result;
}

TEST(GlobalCrossCorrelator, KnownScenes)
{
    Raster block = test::filled(30, 30, 0);
    test::paint(block, 10, 10, 6, 5, 2000);
    // A stronger core inside the block gives it inner structure, not just an outline.
    test::paint(block, 12, 11, 2, 2, 3500);
    const Raster textured = test::texture(25, 20, 7, 0, 5000);
    const Raster constant = test::filled(20, 20, 1500);
    const Raster empty = test::filled(20, 20, 0);

    struct Case {
        const char* name;
        Raster prev;
        Raster curr;
        double u;
        double v;
        double coefficient;
    };
    // The last three cases have no usable correlation: a raster of one value has no variance to
    // divide by. The expected answer is then a zero vector with coefficient 0, not NaN.
    const std::vector<Case> cases = {
        {"identical texture", textured, textured, 0, 0, 1},
        {"block moves right 3, up 2", block, test::shifted(block, 3, -2, 0), 3, -2, 1},
        {"block moves left 1, down 4", block, test::shifted(block, -1, 4, 0), -1, 4, 1},
        {"later raster without echo", block, test::filled(30, 30, 0), 0, 0, 0},
        {"constant earlier raster", constant, test::texture(20, 20, 3, 0, 4000), 0, 0, 0},
        {"empty earlier raster", empty, test::texture(20, 20, 3, 0, 4000), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const GlobalResult r = global(c.prev, c.curr);
        EXPECT_EQ(r.u, c.u) << c.name;
        EXPECT_EQ(r.v, c.v) << c.name;
        EXPECT_NEAR(r.coefficient, c.coefficient, 1e-12) << c.name;
    }
}

TEST(GlobalCrossCorrelator, StrongEchoAtHighPrecisionDoesNotOverflow)
{
    // Scaled values of about 60 dBZ at three decimals: their products pass
    // 32 bits.
    Raster prev = test::filled(24, 24, 0);
    // 51000 * 51000 is 2,601,000,000, already above the signed 32-bit maximum of 2,147,483,647.
    test::paint(prev, 5, 5, 8, 8, 51000);
    test::paint(prev, 7, 6, 3, 4, 65000);
    const GlobalResult r = global(prev, test::shifted(prev, 2, 1, 0));
    EXPECT_EQ(r.u, 2);
    EXPECT_EQ(r.v, 1);
    EXPECT_NEAR(r.coefficient, 1.0, 1e-12);
}

TEST(CrossCorrelation, SpeedLimitOneVisitsFiveLagsInScanOrder)
{
    std::vector<std::pair<int, int>> visited;
    detail::forEachLag(9, 9, 19, 19, 1, [&](int dx, int dy, double) { visited.emplace_back(dx, dy); });
    // The limit is a radius: (1, 1) has length 1.41 and is left out. Rows run from low dy to high,
    // and dx rises within a row. The order matters because a full tie keeps the lag offered first.
    const std::vector<std::pair<int, int>> expected = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
    EXPECT_EQ(visited, expected);
}

TEST(CrossCorrelation, SpeedLimitBeyondTheTableVisitsEveryTablePosition)
{
    struct Case {
        int tx;
        int ty;
        int speedLimit;
    };
    // tx and ty are the place of lag (0, 0) in the 9 x 7 table. With (0, 6) the lags run from (0,
    // -6) to (8, 0). Limits near the int maximum catch arithmetic such as tx + speedLimit, which
    // would overflow.
    const Case cases[] = {{4, 3, 100},
                          {4, 3, std::numeric_limits<int>::max()},
                          {0, 6, std::numeric_limits<int>::max()},
                          {8, 0, std::numeric_limits<int>::max() - 1}};
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> visited;
        detail::forEachLag(c.tx, c.ty, 9, 7, c.speedLimit,
                           [&](int dx, int dy, double) { visited.emplace_back(dx, dy); });
        // Must be an ASSERT: front() and back() below are undefined on an empty vector.
        ASSERT_EQ(visited.size(), 63u) << c.speedLimit;
        EXPECT_EQ(visited.front(), std::make_pair(-c.tx, -c.ty)) << c.speedLimit;
        EXPECT_EQ(visited.back(), std::make_pair(8 - c.tx, 6 - c.ty)) << c.speedLimit;
    }
}

TEST(CrossCorrelation, TieRule)
{
    struct Offer {
        double r;
        int dx;
        int dy;
    };
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        double best;
        int u;
        int v;
    };
    // Coefficients within 0.00001 of the best count as tied, and the shorter lag then wins. In the
    // first case 0.799995 + 0.00001 exceeds 0.8, so (1, 0) replaces (3, 0), yet best stays 0.8.
    // Keeping the highest value stops a chain of slightly lower offers from dragging the reference
    // down.
    const std::vector<Case> cases = {
        {"slightly lower but shorter wins", {{0.8, 3, 0}, {0.799995, 1, 0}}, 0.8, 1, 0},
        {"slightly higher wins even when longer", {{0.8, 1, 0}, {0.800005, 3, 0}}, 0.800005, 3, 0},
        {"slightly lower and longer loses", {{0.8, 1, 0}, {0.799995, 3, 0}}, 0.8, 1, 0},
        {"equal and equally long keeps the first", {{0.8, 1, 0}, {0.8, 0, 1}}, 0.8, 1, 0},
        {"clearly lower but shorter loses", {{0.8, 3, 0}, {0.7, 0, 0}}, 0.8, 3, 0},
    };
    for (const Case& c : cases) {
        detail::LagChoice choice;
        for (const Offer& o : c.offers)
            choice.offer(o.r, o.dx, o.dy, detail::LagChoice::length(o.dx, o.dy));
        EXPECT_EQ(choice.best, c.best) << c.name;
        EXPECT_EQ(choice.u, c.u) << c.name;
        EXPECT_EQ(choice.v, c.v) << c.name;
    }
}

// Box of half width 2 (4 x 4 pixels) centred at (6, 6) of a 12 x 12 raster.
bool localFound(const Grid<int>& prev, const Grid<int>& curr, int cx, int cy, int minimumOverlap,
                int minimumSignal, double& u, double& v)
{
    // A new correlator for each call, so no result carries over from one call to the next.
    LocalCrossCorrelator correlator(prev.sizeX(), prev.sizeY());
    return correlator.runCorrelationAnalysis(prev, curr, cx, cy, 2, 3, minimumOverlap, 1000.0, minimumSignal,
                                             0.55, u, v);
}

TEST(LocalCrossCorrelator, BoxNeedsMoreThanTheMinimumSignal)
{
    Raster raster = test::filled(12, 12, 0);
    test::paint(raster, 4, 4, 3, 2, 2000); // 6 signal pixels inside the box
    raster[7][7] = 900;                    // echo below the signal threshold
    const Grid<int> grid = test::intGrid(raster);
    // Nonzero start values show that a failed search resets the vector to zero.
    double u = 9;
    double v = 9;
    // The minimum must be exceeded: 6 signal pixels fail against 6 and pass against 5. The box
    // covers 4 to 7 both ways, so it includes the 900 pixel; were that counted, there would be 7
    // and this call would succeed.
    EXPECT_FALSE(localFound(grid, grid, 6, 6, 2, 6, u, v));
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(localFound(grid, grid, 6, 6, 2, 5, u, v));
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
}

TEST(LocalCrossCorrelator, FindsTheShiftOfItsBox)
{
    Raster prev = test::filled(20, 20, 0);
    test::paint(prev, 8, 8, 3, 3, 2500);
    prev[9][9] = 4000;
    const Grid<int> a = test::intGrid(prev);
    const Grid<int> b = test::intGrid(test::shifted(prev, -2, 1, 0));
    LocalCrossCorrelator correlator(20, 20);
    double u = 0;
    double v = 0;
    // The box covers 7 to 12 both ways. At lag (-2, 1) it meets columns 5 to 10 and rows 8 to 13,
    // still inside the raster, so each pixel pairs with its exact copy and the coefficient is 1.
    EXPECT_TRUE(correlator.runCorrelationAnalysis(a, b, 10, 10, 3, 3, 2, 1000.0, 1, 0.55, u, v));
    EXPECT_EQ(u, -2);
    EXPECT_EQ(v, 1);
    EXPECT_NEAR(correlator.getCorrCoefficient(), 1.0, 1e-12);
}

TEST(LocalCrossCorrelator, BoxAtTheEdgeIsClipped)
{
    // At (1, 1) with half box 3 only 4 x 4 of the 6 x 6 box lie inside.
    Raster raster = test::filled(12, 12, 0);
    test::paint(raster, 0, 0, 2, 4, 3000);
    const Grid<int> grid = test::intGrid(raster);
    double u = 0;
    double v = 0;
    LocalCrossCorrelator correlator(12, 12);
    // The clipped box has 16 pixels, so no lag can pair more. An overlap minimum of 16 passes and
    // 17 fails: this limit is inclusive, unlike the signal minimum.
    EXPECT_TRUE(correlator.runCorrelationAnalysis(grid, grid, 1, 1, 3, 2, 16, 1000.0, 1, 0.55, u, v));
    EXPECT_FALSE(correlator.runCorrelationAnalysis(grid, grid, 1, 1, 3, 2, 17, 1000.0, 1, 0.55, u, v));
}

} // namespace
} // namespace ozk
