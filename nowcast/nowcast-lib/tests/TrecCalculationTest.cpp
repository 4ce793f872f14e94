/*
 * These tests check the numeric core under TrecAlgorithm, which works on already scaled integer
 * grids and writes its results into grids passed by the caller. The first part covers full runs:
 * where the box centres lie and how the global vector is blended with the previous one. The second
 * part sets the working vectors and valid flags by hand and calls the smoothing chain alone, with
 * most stages switched off so that a result can be traced to one of them. The last part compares
 * spatial decay with a plain reference sum, element by element.
 */
#include <ozk/TrecCalculation.h>

#include "TestRasters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ozk {
namespace {

using test::Raster;

// Valid-flag positions after a full run on two identical textured rasters,
// where every lattice box holds enough signal.
std::vector<std::pair<int, int>> latticeOf(int width, int height, const TrecConf& conf)
{
    // The texture lies between 1000 and 6000, so no cell is 0 and no box can be dropped for lack
    // of signal; what remains in the flags is the geometry of the lattice.
    const Grid<int> grid = test::intGrid(test::texture(width, height, 5, 1000, 6000));
    TrecCalculation calculation(width, height, conf);
    Grid<double> u(width, height);
    Grid<double> v(width, height);
    double gu = 0;
    double gv = 0;
    // The global vector and both fields are outputs that this helper ignores. Previous vectors of
    // -999 and null previous fields leave temporal smoothing without any history.
    calculation.runTrec(grid, grid, gu, gv, &u, &v, -999, -999, nullptr, nullptr);
    std::vector<std::pair<int, int>> centres;
    // Centres are collected row by row, and the expected lists below rely on that order.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (calculation.validFlags().get(x, y))
                centres.emplace_back(x, y);
    return centres;
}

TEST(TrecCalculation, LatticeOfBoxCentres)
{
    TrecConf conf;
    // A raster 13 cells wide cannot hold a box of 14, so there is no centre at all.
    EXPECT_TRUE(latticeOf(13, 20, conf).empty());
    // A width of 14 leaves one position across and a height of 15 leaves two down. The centre lies
    // half a box from its start, so the boxes starting at rows 0 and 1 give (7, 7) and (7, 8).
    const auto narrow = latticeOf(14, 15, conf);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0], std::make_pair(7, 7));
    EXPECT_EQ(narrow[1], std::make_pair(7, 8));

    // Boxes now start at multiples of 4 and must fit entirely. Across 15 cells the starts are 0, 4
    // and 8, with centres 2, 6 and 10; down 11 cells they are 0 and 4, with centres 2 and 6.
    conf.m_field_feature_box_width = 4;
    conf.m_field_feature_box_spacing = 4;
    const auto sparse = latticeOf(15, 11, conf);
    std::vector<std::pair<int, int>> expected;
    for (int y = 2; y <= 9; y += 4)
        for (int x = 2; x <= 13; x += 4)
            expected.emplace_back(x, y);
    EXPECT_EQ(sparse, expected);
}

TEST(TrecCalculation, GlobalVectorBlendsWithThePreviousOne)
{
    Raster prev = test::filled(30, 30, 0);
    test::paint(prev, 8, 10, 6, 6, 2000);
    const Grid<int> a = test::intGrid(prev);
    // History weighting keeps 0.25 of the old vector: 0.25 * 0 + 0.75 * 4 = 3. Change weighting
    // moves 0.33 of the way from old to new: 0 + 0.33 * (3 - 0) = 0.99. If either previous
    // component is -999 the whole vector counts as missing, so the 5 in the last case must leave
    // no trace in u.
    struct Case {
        const char* name;
        int method;
        int shift;
        double prevU;
        double prevV;
        double u;
        double v;
    };
    const Case cases[] = {
        {"history weighting", HISTORY_WEIGHTING, 4, 0, 0, 3, 0},
        {"change weighting", CHANGE_WEIGHTING, 3, 0, 0, 0.99, 0},
        {"no smoothing", NO_TEMPORAL_SMOOTHING, 3, 0, 0, 3, 0},
        {"no previous vector", HISTORY_WEIGHTING, 4, -999, -999, 4, 0},
        {"previous v missing", HISTORY_WEIGHTING, 4, 5, -999, 4, 0},
    };
    for (const Case& c : cases) {
        TrecConf conf;
        conf.m_temporal_smoothing_method = c.method;
        TrecCalculation calculation(30, 30, conf);
        const Grid<int> b = test::intGrid(test::shifted(prev, c.shift, 0, 0));
        // Both are pure outputs here; the previous vector travels in its own two arguments.
        double u = 0;
        double v = 0;
        calculation.runGlobal(a, b, u, v, c.prevU, c.prevV);
        EXPECT_NEAR(u, c.u, 1e-12) << c.name;
        EXPECT_NEAR(v, c.v, 1e-12) << c.name;
    }
}

// A calculation whose working state the test sets before the smoothing chain.
struct SmoothingFixture {
    explicit SmoothingFixture(const TrecConf& conf, int width = 12, int height = 12)
        : calculation(width, height, conf), fieldU(width, height), fieldV(width, height)
    {
        // Cells without an estimate start at 0 when the global vector has a weight and at -999
        // when it has none. Tests with zero weight can therefore tell an untouched cell from one
        // that was given a vector.
        const double start = conf.m_field_global_weight != 0.0 ? 0.0 : -999.0;
        for (int i = 0; i < width * height; ++i) {
            calculation.workingU().set(i, start);
            calculation.workingV().set(i, start);
            fieldU.set(i, 0.0);
            fieldV.set(i, 0.0);
        }
    }
    // Places one estimate as a box match would leave it: the vector in the working grids together
    // with its valid flag. A vector without the flag would not count as an estimate.
    void local(int x, int y, double u, double v)
    {
        calculation.workingU().set(x, y, u);
        calculation.workingV().set(x, y, v);
        calculation.validFlags().set(x, y, true);
    }
    // Runs the whole chain from the working grids into fieldU and fieldV. By default the global
    // vector is zero and there are no previous fields.
    void smooth(double gu = 0, double gv = 0, const Grid<double>* prevU = nullptr,
                const Grid<double>* prevV = nullptr)
    {
        calculation.smoothMotionField(gu, gv, &fieldU, &fieldV, prevU, prevV);
    }

    TrecCalculation calculation;
    Grid<double> fieldU;
    Grid<double> fieldV;
};

// Switches off filtering, global weight, decay and temporal smoothing, so that each test turns on
// just the stage it examines.
TrecConf plainSmoothing()
{
    TrecConf conf;
    conf.m_field_use_spatial_filtering = NO;
    conf.m_field_global_weight = 0.0;
    conf.m_field_spatial_decay = 0;
    conf.m_temporal_smoothing_method = NO_TEMPORAL_SMOOTHING;
    // The default box of 14 is wider than the 12 by 12 fixture; 4 fits even the 4 by 4 grid of the
    // temporal test.
    conf.m_field_feature_box_width = 4;
    return conf;
}

TEST(MotionFieldSmoothing, GlobalFilterReplacesFastVectors)
{
    TrecConf conf = plainSmoothing();
    conf.m_field_use_spatial_filtering = GLOBAL;
    SmoothingFixture f(conf);
    // The mean is (4 + 2 - 3) / 3 = 1. With the default magnitude threshold of 3, the vector of
    // length 4 is too fast and takes the mean, while the one of length 2 stays. The -3 is there to
    // pull the mean down.
    f.local(2, 2, 4, 0);
    f.local(3, 2, 2, 0);
    f.local(4, 2, -3, 0);
    f.smooth();
    EXPECT_EQ(f.fieldU.get(2, 2), 1.0);
    EXPECT_EQ(f.fieldU.get(3, 2), 2.0);
}

TEST(MotionFieldSmoothing, GlobalFilterDirectionRange)
{
    struct Vector {
        int x;
        double u;
        double v;
        bool replaced;
    };
    // Mean (5/7, 0): direction 0, range 3pi/2 .. pi/2 through 0.
    const std::vector<Vector> vectors = {{0, 1, 1, false},  {1, 1, -1, false}, {2, -1, 1, true},
                                         {3, -1, -1, true}, {4, 0, -1, false}, {5, 0, 1, false},
                                         {6, 5, 0, true}};
    // The default direction threshold of 90 degrees applies. Vectors straight up and down lie
    // exactly on the ends of the range and are kept, so the ends are inclusive. The vector (5, 0)
    // has the right direction and is replaced for its length alone.
    TrecConf conf = plainSmoothing();
    conf.m_field_use_spatial_filtering = GLOBAL;
    SmoothingFixture f(conf);
    for (const Vector& vec : vectors)
        f.local(vec.x, 0, vec.u, vec.v);
    f.smooth();
    for (const Vector& vec : vectors) {
        // Replaced cells all receive the same 5/7, so the mean must be taken over the original
        // vectors before any of them is changed.
        EXPECT_EQ(f.fieldU.get(vec.x, 0), vec.replaced ? 5.0 / 7.0 : vec.u) << vec.x;
        EXPECT_EQ(f.fieldV.get(vec.x, 0), vec.replaced ? 0.0 : vec.v) << vec.x;
    }
}

TEST(MotionFieldSmoothing, DirectionThresholdOf180KeepsEveryDirection)
{
    struct Case {
        int threshold;
        bool replaced;
    };
    for (const Case c : {Case{180, false}, Case{90, true}}) {
        TrecConf conf = plainSmoothing();
        conf.m_field_use_spatial_filtering = GLOBAL;
        conf.m_field_spatial_direction_threshold = c.threshold;
        SmoothingFixture f(conf);
        // The mean is (1, 0.033), pointing at about 2 degrees, and the third vector points at
        // about 207, some 155 degrees away: outside a threshold of 90, inside one of 180. At 180
        // both ends of the range fall on the same angle, so an ordinary between test would keep
        // almost nothing, and the full circle needs its own handling.
        f.local(0, 0, 2, 0.3);
        f.local(1, 0, 2, 0.3);
        f.local(2, 0, -1, -0.5);
        f.smooth();
        EXPECT_EQ(f.fieldU.get(2, 0), c.replaced ? 1.0 : -1.0) << c.threshold;
        EXPECT_EQ(f.fieldU.get(0, 0), 2.0) << c.threshold;
    }
}

TEST(MotionFieldSmoothing, LocalFilter)
{
    TrecConf conf = plainSmoothing();
    conf.m_field_use_spatial_filtering = LOCAL;
    {
        // Vectors without an estimate stay out of the mean and unchanged.
        SmoothingFixture f(conf, 9, 9);
        // The window of the odd vector at (5, 4) takes in all six estimates, itself included, so
        // its mean is (5 * 3 - 3) / 6 = 2. A single -999 among them would drag that mean far below
        // zero.
        for (int x = 0; x < 5; ++x)
            f.local(x, 4, 3, 0);
        f.local(5, 4, -3, 0);
        f.smooth();
        EXPECT_EQ(f.fieldU.get(0, 4), 3.0);
        EXPECT_EQ(f.fieldU.get(5, 4), 2.0);
        EXPECT_EQ(f.fieldV.get(5, 4), 0.0);
        EXPECT_EQ(f.fieldU.get(0, 0), -999.0);
        EXPECT_EQ(f.fieldV.get(8, 8), -999.0);
    }
    {
        // A window whose mean lies within one cell of zero stays as it is.
        conf.m_field_global_weight = 0.0;
        SmoothingFixture f(conf, 9, 9);
        // Over the whole raster these values nearly cancel, with a mean of roughly (-0.01, 0.07).
        // Beside so short a mean almost every vector would look too fast or wrongly directed, and
        // filtering would flatten the field.
        for (int i = 0; i < 81; ++i) {
            f.calculation.workingU().set(i, i % 2 ? 0.5 : -0.5);
            f.calculation.workingV().set(i, i % 3 ? 0.2 : -0.2);
        }
        // Element 40 is the middle of the 9 by 9 raster. It is made the longest vector, and so the
        // likeliest to be replaced if the exception did not hold.
        f.calculation.workingU().set(40, -0.9);
        f.smooth();
        EXPECT_EQ(f.fieldU.get(40), -0.9);
        EXPECT_EQ(f.fieldU.get(1), 0.5);
        EXPECT_EQ(f.fieldU.get(2), -0.5);
    }
}

TEST(MotionFieldSmoothing, FillSquaresAroundSparseCentres)
{
    TrecConf conf = plainSmoothing();
    // Each centre fills a square reaching spacing / 2 = 1 cell to every side, so the centres at
    // columns 2 and 4 cover columns 1 to 3 and 3 to 5 and share column 3.
    conf.m_field_feature_box_spacing = 2;
    SmoothingFixture f(conf);
    f.local(2, 2, 1, 0);
    f.local(4, 2, 2, 0);
    f.smooth();
    EXPECT_EQ(f.fieldU.get(1, 1), 1.0);
    EXPECT_EQ(f.fieldU.get(2, 3), 1.0);
    EXPECT_EQ(f.fieldU.get(3, 2), 2.0); // shared column: the later centre wins
    EXPECT_EQ(f.fieldU.get(5, 3), 2.0);
    EXPECT_EQ(f.fieldU.get(6, 2), -999.0);
    EXPECT_EQ(f.fieldU.get(2, 4), -999.0);
    // The flags count how many squares cover a cell: 2 in the shared column, 0 where nothing was
    // filled.
    EXPECT_EQ(f.calculation.fillFlags().get(3, 1), 2);
    EXPECT_EQ(f.calculation.fillFlags().get(6, 2), 0);

    // With an odd spacing the reach is again 3 / 2 = 1, but the squares now cover columns 1 to 3
    // and 4 to 6, so they meet without overlap or gap.
    conf.m_field_feature_box_spacing = 3;
    SmoothingFixture g(conf);
    g.local(2, 2, 1, 0);
    g.local(5, 2, 2, 0);
    g.smooth();
    EXPECT_EQ(g.fieldU.get(3, 3), 1.0);
    EXPECT_EQ(g.fieldU.get(4, 1), 2.0);
    EXPECT_EQ(g.fieldU.get(6, 3), 2.0);
    EXPECT_EQ(g.fieldU.get(7, 2), -999.0);
}

TEST(MotionFieldSmoothing, SpatialDecayWeights)
{
    TrecConf conf = plainSmoothing();
    conf.m_field_spatial_decay = 1;
    SmoothingFixture f(conf);
    f.local(5, 5, 1, 0);
    // A zero vector is still an estimate: it adds weight without motion, which is how it lowers
    // the value at (6, 5).
    f.local(8, 5, 0, 0);
    f.smooth();
    const double e1 = std::exp(-1.0);
    const double e2 = std::exp(-2.0);
    // Cell 6 lies one step from the source with u = 1 and two steps from the source with u = 0,
    // hence e1 * 1 + e2 * 0 over e1 + e2. The window of a source at n runs from n - 2 to n + 1 for
    // a decay of 1, so it reaches one cell further left than right.
    EXPECT_DOUBLE_EQ(f.fieldU.get(6, 5), e1 / (e1 + e2));
    EXPECT_EQ(f.fieldU.get(7, 5), 0.0); // two to the right of (5, 5): no weight
    EXPECT_EQ(f.fieldU.get(3, 5), 1.0); // two to the left: weight exp(-2)
    EXPECT_EQ(f.fieldU.get(2, 5), 0.0);
    // With decay on, a cell that receives no weight ends at 0, even though it started at -999.
    EXPECT_EQ(f.fieldU.get(0, 0), 0.0);
}

TEST(MotionFieldSmoothing, GlobalWeightAndDecayOnUnreachedElements)
{
    struct Case {
        const char* name;
        double weight;
        int decay;
        double filled;
        double far;
    };
    // The value 3.2 is 4 / 1.25: the local vector counts with weight 1 and the zero global vector
    // with 0.25, and the sum is divided by 1.25. It is not 0.75 * 4 = 3. In the first case one
    // source is spread alone, so its weighted mean is again 4, and (25, 25) lies beyond its
    // window.
    const Case cases[] = {
        {"no weight, decay 6: far elements end 0", 0.0, 6, 4.0, 0.0},
        {"no weight, no decay: far elements keep -999", 0.0, 0, 4.0, -999.0},
        {"weight 0.25: local blended, others global", 0.25, 0, 3.2, 0.0},
    };
    for (const Case& c : cases) {
        TrecConf conf = plainSmoothing();
        conf.m_field_global_weight = c.weight;
        conf.m_field_spatial_decay = c.decay;
        SmoothingFixture f(conf, 30, 30);
        f.local(3, 3, 4, 0);
        f.smooth(0, 0);
        EXPECT_DOUBLE_EQ(f.fieldU.get(3, 3), c.filled) << c.name;
        EXPECT_EQ(f.fieldU.get(25, 25), c.far) << c.name;
    }
}

TEST(MotionFieldSmoothing, TemporalBlend)
{
    struct Case {
        const char* name;
        int method;
        double current;
        double previous;
        double result;
    };
    // A missing side is never blended: without a previous value the current one stands, and
    // without a current value the old one does not fill the gap. The first case gives 0.25 * 4 +
    // 0.75 * 0 = 1, the change case 3.34.
    const Case cases[] = {
        {"history", HISTORY_WEIGHTING, 0, 4, 1},
        {"history, previous missing", HISTORY_WEIGHTING, 2, -999, 2},
        {"history, current missing", HISTORY_WEIGHTING, -999, 4, -999},
        {"change", CHANGE_WEIGHTING, 2, 4, 4 + 0.33 * (2 - 4)},
        {"none", NO_TEMPORAL_SMOOTHING, 2, 4, 2},
    };
    for (const Case& c : cases) {
        TrecConf conf = plainSmoothing();
        conf.m_field_global_weight = 0.0;
        conf.m_temporal_smoothing_method = c.method;
        SmoothingFixture f(conf, 4, 4);
        // For a missing current value nothing is placed, and the cell keeps the -999 that the
        // fixture gives it because the global weight is 0.
        if (c.current != -999)
            f.local(1, 1, c.current, c.current);
        Grid<double> prevU(4, 4);
        Grid<double> prevV(4, 4);
        for (int i = 0; i < 16; ++i) {
            prevU.set(i, c.previous);
            prevV.set(i, c.previous);
        }
        f.smooth(0, 0, &prevU, &prevV);
        EXPECT_DOUBLE_EQ(f.fieldU.get(1, 1), c.result) << c.name;
        EXPECT_DOUBLE_EQ(f.fieldV.get(1, 1), c.result) << c.name;
    }
}

TEST(MotionFieldSmoothing, DirectionFunctions)
{
    const TrecCalculation calculation(4, 4, TrecConf());
    const double pi = 3.141592653589793;
    struct Direction {
        double u;
        double v;
        double direction;
        int quadrant;
    };
    // Directions are in radians from 0 up to 2 pi, starting at positive u and turning towards
    // positive v. A vector on an axis belongs to the quadrant that ends there, so (0, 1) is in 1
    // and (-2, 0) in 2; direction 0 has no quadrant before it and counts as 1.
    const Direction directions[] = {
        {-1, 1, 3 * pi / 4, 2}, {-1, -1, 5 * pi / 4, 3}, {1, -1, 7 * pi / 4, 4}, {1, 1, pi / 4, 1},
        {0, 1, pi / 2, 1},      {0, -1, 3 * pi / 2, 3},  {-2, 0, pi, 2},         {3, 0, 0, 1}};
    for (const Direction& d : directions) {
        // Neither start value is a possible result, so an output left unwritten would be noticed.
        double direction = -1;
        int quadrant = 0;
        calculation.calculateVectorDirection(d.u, d.v, direction, quadrant);
        EXPECT_NEAR(direction, d.direction, 1e-12) << d.u << "," << d.v;
        EXPECT_EQ(quadrant, d.quadrant) << d.u << "," << d.v;
    }
    struct Quadrant {
        double angle;
        int quadrant;
    };
    // The same edges apply when the angle is given directly, with 2 pi still in quadrant 4.
    // Anything outside 0 to 2 pi gives -1, and so does NaN.
    const Quadrant quadrants[] = {{0, 1},      {pi / 2, 1}, {pi, 2}, {4, 3},
                                  {2 * pi, 4}, {-0.1, -1},  {7, -1}, {std::nan(""), -1}};
    for (const Quadrant& q : quadrants)
        EXPECT_EQ(calculation.calculateDirectionQuadrant(q.angle), q.quadrant) << q.angle;

    double low = 0;
    double high = 0;
    int lowQuadrant = 0;
    int highQuadrant = 0;
    // The low end 0 - pi/2 wraps round to 3 pi/2. The low angle is then greater than the high one,
    // which marks a range that passes through 0.
    calculation.calculateDirectionRange(0.0, pi / 2, low, lowQuadrant, high, highQuadrant);
    EXPECT_DOUBLE_EQ(low, 3 * pi / 2);
    EXPECT_EQ(lowQuadrant, 3);
    EXPECT_DOUBLE_EQ(high, pi / 2);
    EXPECT_EQ(highQuadrant, 1);
}

} // namespace
} // namespace ozk

namespace ozk {
namespace {

// The spreading written out as the plain double loop over sources and their
// windows; the library's banded, table-driven version must match it exactly.
void spreadStraightforward(const Grid<double>& u, const Grid<double>& v, const Grid<bool>& filled, int d,
                           Grid<double>& outU, Grid<double>& outV)
{
    const int X = u.sizeX();
    const int Y = u.sizeY();
    Grid<double> sums(X, Y);
    for (int i = 0; i < X * Y; ++i) {
        sums.set(i, 0.0);
        outU.set(i, 0.0);
        outV.set(i, 0.0);
    }
    for (int m = 0; m < Y; ++m) {
        for (int n = 0; n < X; ++n) {
            if (!filled.get(n, m))
                continue;
            // The window is lopsided: it starts d + 1 cells before the source and ends d cells
            // after it, in both axes. The clipping keeps it inside the grid.
            for (int y = std::max(0, m - d - 1); y < std::min(Y, m + d + 1); ++y) {
                for (int x = std::max(0, n - d - 1); x < std::min(X, n + d + 1); ++x) {
                    // The weight is 1 at the source and falls to exp(-1) at distance d. The
                    // division requires d to be above 0.
                    const double w =
                        std::exp(-std::sqrt(static_cast<double>((x - n) * (x - n) + (y - m) * (y - m))) / d);
                    // Sources are added in row order. Floating-point sums depend on that order,
                    // and the comparison below asks for exact equality, so it must not change.
                    sums.add(x, y, w);
                    outU.add(x, y, w * u.get(n, m));
                    outV.add(x, y, w * v.get(n, m));
                }
            }
        }
    }
    for (int i = 0; i < X * Y; ++i) {
        // Cells that no window reached have a weight sum of 0; they keep their 0 instead of
        // becoming NaN.
        if (sums.get(i) != 0.0) {
            outU.set(i, outU.get(i) / sums.get(i));
            outV.set(i, outV.get(i) / sums.get(i));
        }
    }
}

TEST(MotionFieldSmoothing, SpatialDecayMatchesTheStraightforwardSum)
{
    const int X = 83;
    const int Y = 101;
    const Raster values = test::texture(X, Y, 17, -6, 6);
    const Raster chosen = test::texture(X, Y, 18, 0, 1);
    // The three decays give windows from 4 up to 82 cells wide, the last nearly the full width of
    // 83, so clipping is met at every border. The 101 rows do not divide evenly among 3 threads,
    // and the thread count must not alter a single bit of the result.
    for (int decay : {1, 6, 40}) {
        for (int threads : {1, 3}) {
            TrecConf conf = plainSmoothing();
            conf.m_field_spatial_decay = decay;
            SmoothingFixture f(conf, X, Y);
            f.calculation.setThreadCount(threads);
            Grid<bool> filled(X, Y);
            for (int i = 0; i < X * Y; ++i) {
                // About three cells in ten become sources. The spacing is 1, so a fill square is
                // just its centre and these cells are the complete set of sources.
                filled.set(i, chosen.data()[i] < 0.3);
                // The v component is taken from another cell of the texture, so that u and v are
                // not simply opposites and a mix-up of the two would show.
                if (filled.get(i))
                    f.local(i % X, i / X, values.data()[i], -values.data()[(i * 7) % (X * Y)]);
            }
            Grid<double> expectU(X, Y);
            Grid<double> expectV(X, Y);
            // The reference reads the working grids, so it is computed before the smoothing chain
            // is run on them.
            spreadStraightforward(f.calculation.workingU(), f.calculation.workingV(), filled, decay, expectU,
                                  expectV);
            f.smooth();
            for (int i = 0; i < X * Y; ++i) {
                // ASSERT stops at the first difference; one wrong weight could otherwise report
                // thousands of cells.
                ASSERT_EQ(f.fieldU.get(i), expectU.get(i))
                    << "decay " << decay << " threads " << threads << " at " << i;
                ASSERT_EQ(f.fieldV.get(i), expectV.get(i))
                    << "decay " << decay << " threads " << threads << " at " << i;
            }
        }
    }
}

} // namespace
} // namespace ozk
