/*
 * Checks backward advection, scan interpolation and the tanh blend on small synthetic grids. The
 * fields are constant or linear in most places, so expected values follow by hand from the
 * departure point or the mixing weight. Outputs are filled beforehand with values such as -1 or -5
 * that a correct result does not contain, which shows both a missing write and an unwanted one.
 * Each function also has a table of unfit arguments after which the outputs must be unchanged.
 */
#include "Advection.h"

#include "GridFixtures.h"

#include <cmath>
#include <limits>
#include <string>

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::sameGrid;

namespace {

// A source whose elements differ everywhere, so that a moved value is
// recognised.
Grid::Grid<double> distinctSource(int nx, int ny)
{
    // The field is linear, so its value at a fractional point is known too: at (4.5, 4.5) it is 1
    // + 4.5 + 450 = 455.5.
    return makeGrid(nx, ny, [](int x, int y) { return 1.0 + x + 100.0 * y; });
}

// Compares one chosen cell per case with the source value at its departure point, which is the
// cell minus steps times the motion. The source must come back unmodified.
TEST(BwdAdvect, WholeAndHalfCellDisplacements)
{
    struct Case {
        const char* name;
        double u, v;
        int steps;
        int bicubic;
        int x, y;
        double expected; // source value at the departure point
    };
    const Grid::Grid<double> src = distinctSource(10, 10);
    // Two steps of u = 1 from (5, 5) end at (3, 5), where the source is 504. The diagonal case
    // goes from (4, 6) to (5, 4), value 406, and so fixes the sign of both components. The last
    // three departure points, (0, 5) twice and (4, 9), lie on the outer ring of the grid, where
    // the expected result is 0 instead of the source value.
    const Case cases[] = {
        {"one cell in x", 1.0, 0.0, 1, 0, 5, 5, src.get(4, 5)},
        {"two steps in x", 1.0, 0.0, 2, 0, 5, 5, src.get(3, 5)},
        {"one cell in y", 0.0, 1.0, 1, 0, 5, 5, src.get(5, 4)},
        {"diagonal", -1.0, 2.0, 1, 0, 4, 6, src.get(5, 4)},
        {"half cell in x", 0.5, 0.0, 1, 0, 5, 5, (src.get(4, 5) + src.get(5, 5)) / 2},
        {"half cell both", 0.5, 0.5, 1, 0, 5, 5,
         (src.get(4, 4) + src.get(5, 4) + src.get(4, 5) + src.get(5, 5)) / 4},
        {"bicubic one cell", 1.0, 0.0, 1, 1, 5, 5, src.get(4, 5)},
        {"bicubic half cell of a linear field", 0.5, -0.5, 1, 1, 4, 4, src.get(3, 4) + 0.5 * 1 + 0.5 * 100},
        {"departure column 0", 1.0, 0.0, 1, 0, 1, 5, 0.0},
        {"outer ring", 0.0, 0.0, 1, 0, 0, 5, 0.0},
        {"outer ring bottom", 1.0, 0.0, 1, 0, 5, 9, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid::Grid<double> source(src);
        const Grid::Grid<double> u = constGrid(10, 10, c.u);
        const Grid::Grid<double> v = constGrid(10, 10, c.v);
        Grid::Grid<double> out = constGrid(10, 10, -1.0);
        // The 123.0 goes to a parameter that bwdAdvect leaves unnamed, so it has no influence on
        // the result.
        bwdAdvect(&source, &u, &v, c.steps, 123.0, c.bicubic, &out);
        EXPECT_NEAR(out.get(c.x, c.y), c.expected, 1e-9);
        EXPECT_TRUE(sameGrid(source, src));
    }
}

TEST(BwdAdvect, VIsSampledAtTheColumnJustReached)
{
    // u = 1 everywhere and v = 0.1 x: from (5, 5) one step reaches x = 4, where
    // v is 0.4 (not the 0.5 of the start column); a second step reaches x = 3
    // and y = 4.6 - 0.3. Both interpolations reproduce these linear fields.
    struct Case {
        int steps;
        int bicubic;
        double x, y; // departure point
    };
    // The departure points (4, 4.6) and (3, 4.3) correspond to source values 465 and 434. Sampling
    // v at the start column would give y = 4.5 and a value of 455 after one step, far outside the
    // tolerance.
    const Case cases[] = {{1, 0, 4.0, 4.6}, {1, 1, 4.0, 4.6}, {2, 0, 3.0, 4.3}, {2, 1, 3.0, 4.3}};
    const Grid::Grid<double> src = distinctSource(10, 10);
    const Grid::Grid<double> u = constGrid(10, 10, 1.0);
    const Grid::Grid<double> v = makeGrid(10, 10, [](int x, int) { return 0.1 * x; });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps, bicubic " << c.bicubic);
        Grid::Grid<double> source(src);
        Grid::Grid<double> out = constGrid(10, 10, -1.0);
        bwdAdvect(&source, &u, &v, c.steps, 0.0, c.bicubic, &out);
        EXPECT_NEAR(out.get(5, 5), 1.0 + c.x + 100.0 * c.y, 1e-9);
    }
}

// With no motion each cell departs from itself, so the result shows directly where bilinear
// sampling yields source values and where it yields 0.
TEST(BwdAdvect, ZeroMotionKeepsTheBilinearRegion)
{
    Grid::Grid<double> src = distinctSource(7, 6);
    const Grid::Grid<double> zero = constGrid(7, 6, 0.0);
    Grid::Grid<double> out = constGrid(7, 6, -1.0);
    bwdAdvect(&src, &zero, &zero, 1, 0.0, 0, &out);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            // On a 7 by 6 grid the region is columns 1 to 5 and rows 1 to 4; the outer ring
            // becomes 0 even though nothing moves.
            const bool inside = x >= 1 && x < 6 && y >= 1 && y < 5;
            EXPECT_EQ(out.get(x, y), inside ? src.get(x, y) : 0.0) << x << "," << y;
        }
}

TEST(BwdAdvect, InPlaceAdvectionGoesColumnByColumn)
{
    // Output and source are one grid, and each departure point lies one column
    // right and one row up. Column by column, the column to the right has not
    // been written yet, so every cell takes an original value; row by row it
    // would take one already moved.
    const Grid::Grid<double> original = distinctSource(8, 8);
    // The untouched original is kept for comparison, since the call overwrites its own source.
    Grid::Grid<double> field(original);
    const Grid::Grid<double> u = constGrid(8, 8, -1.0);
    const Grid::Grid<double> v = constGrid(8, 8, 1.0);
    bwdAdvect(&field, &u, &v, 1, 0.0, 0, &field);
    // These bounds keep the departure points in columns 2 to 6 and rows 1 to 5, clear of the outer
    // ring. Cell (1, 2), for example, takes its value from (2, 1).
    for (int x = 1; x <= 5; ++x)
        for (int y = 2; y <= 6; ++y)
            EXPECT_EQ(field.get(x, y), original.get(x + 1, y - 1)) << x << "," << y;
}

TEST(BwdAdvect, DepartureLeavesTheGrid)
{
    // Non-finite and huge motion sends the departure point out of the valid
    // region: the result is 0, without undefined conversions.
    const double inf = std::numeric_limits<double>::infinity();
    // Both signs are tried so that the point leaves on either side, and NaN so that it has no
    // position at all.
    for (double speed : {1e300, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        Grid::Grid<double> src = distinctSource(8, 8);
        const Grid::Grid<double> u = constGrid(8, 8, speed);
        const Grid::Grid<double> v = constGrid(8, 8, 0.0);
        for (int cubic : {0, 1}) {
            Grid::Grid<double> out = constGrid(8, 8, -1.0);
            // Three steps make the later motion lookups happen at a point that has already left
            // the grid, not just the final source lookup.
            bwdAdvect(&src, &u, &v, 3, 0.0, cubic, &out);
            EXPECT_TRUE(sameGrid(out, constGrid(8, 8, 0.0))) << speed << " cubic " << cubic;
        }
    }
}

// Each case breaks a single precondition of bwdAdvect, so a dropped check shows up under its own
// name.
TEST(BwdAdvect, UnfitArgumentsChangeNothing)
{
    Grid::Grid<double> src = distinctSource(6, 6);
    const Grid::Grid<double> u = constGrid(6, 6, 1.0);
    const Grid::Grid<double> v = constGrid(6, 6, 0.0);
    // One column wider than the rest, while tallOut below has one row more, so that both
    // dimensions of the size check are exercised.
    const Grid::Grid<double> wideV = constGrid(7, 6, 0.0);
    Grid::Grid<double> out = constGrid(6, 6, -3.0);
    Grid::Grid<double> tallOut = constGrid(6, 7, -3.0);
    struct Case {
        const char* name;
        Grid::Grid<double>* source;
        const Grid::Grid<double>*u, *v;
        int steps;
        Grid::Grid<double>* out;
    };
    const Case cases[] = {
        {"zero steps", &src, &u, &v, 0, &out},           {"negative steps", &src, &u, &v, -2, &out},
        {"v of other sizes", &src, &u, &wideV, 1, &out}, {"output of other sizes", &src, &u, &v, 1, &tallOut},
        {"null source", nullptr, &u, &v, 1, &out},       {"null u", &src, nullptr, &v, 1, &out},
        {"null v", &src, &u, nullptr, 1, &out},          {"null output", &src, &u, &v, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bwdAdvect(c.source, c.u, c.v, c.steps, 0.0, 0, c.out);
        // Both possible outputs are checked after every case, because the cases share them and a
        // stray write would otherwise go unnoticed.
        EXPECT_TRUE(sameGrid(out, constGrid(6, 6, -3.0)));
        EXPECT_TRUE(sameGrid(tallOut, constGrid(6, 7, -3.0)));
    }
}

// Runs interpScanFast and returns what it wrote to standard output, where it prints the two
// weights. The motion grids can be const here because interpScanFast takes them by value and
// scales its own copies.
std::string runInterp(Grid::Grid<double>* g1, Grid::Grid<double>* g2, const Grid::Grid<double>& u,
                      const Grid::Grid<double>& v, Grid::Grid<double>* out, double f, int bicubic)
{
    testing::internal::CaptureStdout();
    interpScanFast(g1, g2, u, v, out, f, 0.0, bicubic);
    return testing::internal::GetCapturedStdout();
}

TEST(InterpScanFast, WeightsAndMixing)
{
    // In linear units the two scans are 10 and 100: at f the mixture is
    // (1 - f) 10 + f 100 wherever both advected scans stay in the region.
    struct Case {
        double f;
        const char* printed;
    };
    // The weight of the first scan is printed first, as 1 - f. The ends 0 and 1 are included
    // because the accepted range of f is closed.
    const Case cases[] = {{0.25, "0.75\n0.25\n"}, {0.0, "1\n0\n"}, {1.0, "0\n1\n"}, {0.6, "0.4\n0.6\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        Grid::Grid<double> g1 = constGrid(8, 8, 10.0);
        Grid::Grid<double> g2 = constGrid(8, 8, 20.0);
        const Grid::Grid<double> zero = constGrid(8, 8, 0.0);
        Grid::Grid<double> out = constGrid(8, 8, -5.0);
        EXPECT_EQ(runInterp(&g1, &g2, zero, zero, &out, c.f, 0), c.printed);
        // For f = 0.25 the mixture is 7.5 + 25 = 32.5, which is about 15.12 after the return to
        // the logarithmic scale. Mixing the logarithmic values directly would give 12.5.
        EXPECT_NEAR(out.get(3, 4), 10 * std::log10((1 - c.f) * 10 + c.f * 100), 1e-9);
    }
}

// At f = 0 the motion of the first scan is scaled to nothing and its weight is 1, so the scan must
// survive the trip to linear units and back.
TEST(InterpScanFast, StartOfIntervalGivesFirstScan)
{
    Grid::Grid<double> g1 = makeGrid(9, 7, [](int x, int y) { return 5.0 + x + 2.0 * y; });
    // A strong second scan, 10000 in linear units, would stand out if its weight were not exactly
    // 0.
    Grid::Grid<double> g2 = constGrid(9, 7, 40.0);
    const Grid::Grid<double> u = constGrid(9, 7, 0.0);
    const Grid::Grid<double> v = constGrid(9, 7, 0.0);
    Grid::Grid<double> out(9, 7);
    runInterp(&g1, &g2, u, v, &out, 0.0, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 1 && x < 8 && y >= 1 && y < 6;
            // On the outer ring the advected first scan is 0, and the two conversions must bring
            // it back as 0.
            EXPECT_NEAR(out.get(x, y), inside ? g1.get(x, y) : 0.0, 1e-9) << x << "," << y;
        }
}

TEST(InterpScanFast, MotionCarriesBothScansToTheMoment)
{
    // One echo cell moves from column 3 in g1 to column 5 in g2 (u = 2): at
    // f = 0.5 both scans place it at column 4.
    Grid::Grid<double> g1 = makeGrid(10, 8, [](int x, int) { return x == 3 ? 30.0 : 0.0; });
    Grid::Grid<double> g2 = makeGrid(10, 8, [](int x, int) { return x == 5 ? 30.0 : 0.0; });
    const Grid::Grid<double> u = constGrid(10, 8, 2.0);
    const Grid::Grid<double> v = constGrid(10, 8, 0.0);
    Grid::Grid<double> out(10, 8);
    runInterp(&g1, &g2, u, v, &out, 0.5, 0);
    // Column 4 reads g1 at column 3 and g2 at column 5. Both hold 30, which is 1000 in linear
    // units, so equal weights give 30 again.
    EXPECT_NEAR(out.get(4, 4), 30.0, 1e-9);
    // Here g1 is read at column 2 and g2 at column 4, both without echo; column 5 is the mirrored
    // case.
    EXPECT_NEAR(out.get(3, 4), 0.0, 1e-9);
    EXPECT_NEAR(out.get(5, 4), 0.0, 1e-9);
}

// interpScanFast checks f and the grid sizes before it advects or prints, so a refused call must
// leave no trace in the output grids or on standard output.
TEST(InterpScanFast, UnfitArgumentsChangeNothingAndPrintNothing)
{
    Grid::Grid<double> g1 = constGrid(6, 6, 10.0);
    Grid::Grid<double> g2 = constGrid(6, 6, 20.0);
    Grid::Grid<double> other = constGrid(5, 6, 20.0);
    const Grid::Grid<double> zero = constGrid(6, 6, 0.0);
    Grid::Grid<double> out = constGrid(6, 6, -5.0);
    Grid::Grid<double> smallOut = constGrid(2, 6, -5.0);
    struct Case {
        const char* name;
        Grid::Grid<double>*g1, *g2, *out;
        double f;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // f is tried just outside both ends of its range and as NaN, which fails every ordinary
    // comparison; the other cases each spoil one grid.
    const Case cases[] = {
        {"f above 1", &g1, &g2, &out, 1.5},      {"f below 0", &g1, &g2, &out, -0.1},
        {"f NaN", &g1, &g2, &out, nan},          {"g2 of other sizes", &g1, &other, &out, 0.5},
        {"null g1", nullptr, &g2, &out, 0.5},    {"null g2", &g1, nullptr, &out, 0.5},
        {"null output", &g1, &g2, nullptr, 0.5}, {"output of other sizes", &g1, &g2, &smallOut, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runInterp(c.g1, c.g2, zero, zero, c.out, c.f, 0), "");
        EXPECT_TRUE(sameGrid(out, constGrid(6, 6, -5.0)));
        EXPECT_TRUE(sameGrid(smallOut, constGrid(2, 6, -5.0)));
    }
}

// With constant inputs of 10 and 30 the result is the same in all cells and depends on the weight
// alone: 0.5 gives 20.
TEST(EfrBlend, WeightFollowsTheTimeIndex)
{
    const Grid::Grid<double> g1 = constGrid(4, 3, 10.0);
    const Grid::Grid<double> g2 = constGrid(4, 3, 30.0);
    struct Case {
        int t, slope, centre;
        double weight;
    };
    // The largest 32-bit int; the smallest is written as -big - 1 because negating it from a
    // positive literal would overflow.
    const int big = 2147483647;
    // The weight follows slope * (t - centre): t = 3, slope 2 and centre 5 give tanh(-4). A slope
    // of 0 holds the weight at 0.5 whatever the time index is.
    const Case cases[] = {
        {5, 1, 5, 0.5},
        {6, 1, 5, (std::tanh(1.0) + 1) / 2},
        {3, 2, 5, (std::tanh(-4.0) + 1) / 2},
        {0, 0, 9, 0.5},
        // Products far beyond the int range saturate the weight.
        {big, big, -big - 1, 1.0},
        {-big - 1, big, big, 0.0},
        {big, -big - 1, -big - 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        int params[2] = {c.slope, c.centre};
        Grid::Grid<double> out = constGrid(4, 3, -1.0);
        efrBlend(&g1, &g2, c.t, params, &out);
        // The expected value is formed with the same expression as in efrBlend, g1 * (1 - w) + g2
        // * w.
        EXPECT_TRUE(sameGrid(out, constGrid(4, 3, 10.0 * (1 - c.weight) + 30.0 * c.weight)));
    }
}

TEST(EfrBlend, UnfitArgumentsChangeNothing)
{
    const Grid::Grid<double> g1 = constGrid(4, 3, 10.0);
    const Grid::Grid<double> g2 = constGrid(4, 3, 30.0);
    // Has the same 12 cells as the 4 by 3 grids, so a check that compared cell counts alone would
    // let it through.
    const Grid::Grid<double> other = constGrid(3, 4, 30.0);
    Grid::Grid<double> out = constGrid(4, 3, -1.0);
    Grid::Grid<double> smallOut = constGrid(1, 1, -1.0);
    int params[2] = {1, 0};
    struct Case {
        const char* name;
        const Grid::Grid<double>*g1, *g2;
        int* params;
        Grid::Grid<double>* out;
    };
    const Case cases[] = {
        {"g2 of other sizes", &g1, &other, params, &out},
        {"null params", &g1, &g2, nullptr, &out},
        {"null g1", nullptr, &g2, params, &out},
        {"null g2", &g1, nullptr, params, &out},
        {"null output", &g1, &g2, params, nullptr},
        {"output of other sizes", &g1, &g2, params, &smallOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        efrBlend(c.g1, c.g2, 1, c.params, c.out);
        EXPECT_TRUE(sameGrid(out, constGrid(4, 3, -1.0)));
        EXPECT_TRUE(sameGrid(smallOut, constGrid(1, 1, -1.0)));
    }
}

} // namespace
