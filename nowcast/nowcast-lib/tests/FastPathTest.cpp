// The fast search against the straightforward correlators: the same global
// vector, motion field and status bits to the last bit.

#include <ozk/TrecAlgorithm.h>
#include <ozk/WorkerPool.h>
#include <ozk/detail/VectorSearch.h>

#include "TestRasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ozk {
namespace {

using test::Raster;

// Textures that give many lags exactly the same coefficient, so that the
// tie rule (then the scan order) picks the vector.
enum class Ties {
    None,
    Stripes,  // two values in alternate columns, moved by (1, 1)
    Checkers, // two values on a checkerboard of 2 x 2 cells, moved by (2, 0)
    Binary,   // random cells of two values, moved by (-1, 2)
};

struct Scene {
    int width;
    int height;
    int blobs;    // echo blobs; 0 gives no echo, many give full cover
    double holes; // fraction of missing, not-scanned and NaN pixels
    unsigned seed;
    Ties ties = Ties::None;
};

// Adds a texture of tied coefficients to both rasters.
void addTies(const Scene& s, Raster& prev, Raster& curr)
{
    std::mt19937 random(s.seed);
    Raster cells = test::filled(s.width + 4, s.height + 4, 0.0);
    for (int y = 0; y < s.height + 4; ++y) {
        for (int x = 0; x < s.width + 4; ++x) {
            if (s.ties == Ties::Stripes)
                cells[y][x] = 20.0 + 10.0 * (x % 2);
            else if (s.ties == Ties::Checkers)
                cells[y][x] = (x / 2 + y / 2) % 2 == 0 ? 20.0 : 45.0;
            else
                cells[y][x] = random() % 2 == 0 ? 0.0 : 35.0;
        }
    }
    const int dx = s.ties == Ties::Stripes ? 1 : s.ties == Ties::Checkers ? 2 : -1;
    const int dy = s.ties == Ties::Stripes ? 1 : s.ties == Ties::Checkers ? 0 : 2;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            prev[y][x] = std::max(prev[y][x], cells[y + 2][x + 2]);
            curr[y][x] = std::max(curr[y][x], cells[y + 2 - dy][x + 2 - dx]);
        }
    }
}

// A pair of rasters with blobs that move, grow and fade between them, noise
// and holes.
std::pair<Raster, Raster> makePair(const Scene& s)
{
    std::mt19937 random(s.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Raster prev = test::filled(s.width, s.height, 0.0);
    Raster curr = test::filled(s.width, s.height, 0.0);
    for (int b = 0; b < s.blobs; ++b) {
        const double x = unit(random) * s.width;
        const double y = unit(random) * s.height;
        const double r = 2.0 + unit(random) * std::max(2.0, std::min(s.width, s.height) / 4.0);
        const double peak = 25.0 + unit(random) * 35.0;
        const double dx = -4.0 + unit(random) * 8.0;
        const double dy = -4.0 + unit(random) * 8.0;
        const double growth = 0.8 + unit(random) * 0.4;
        for (int py = 0; py < s.height; ++py) {
            for (int px = 0; px < s.width; ++px) {
                const double d0 = std::hypot(px - x, py - y) / r;
                const double d1 = std::hypot(px - x - dx, py - y - dy) / (r * growth);
                prev[py][px] = std::max(prev[py][px], peak * std::exp(-d0 * d0));
                curr[py][px] = std::max(curr[py][px], peak * growth * std::exp(-d1 * d1));
            }
        }
    }
    if (s.ties != Ties::None)
        addTies(s, prev, curr);
    const double marks[] = {-999.0, -900.0, std::nan("")};
    for (Raster* raster : {&prev, &curr}) {
        for (std::size_t i = 0; i < raster->num_elements(); ++i) {
            if (s.ties == Ties::None)
                raster->data()[i] += unit(random) * 3.0;
            if (unit(random) < s.holes)
                raster->data()[i] = marks[random() % 3];
        }
    }
    return {prev, curr};
}

struct Configuration {
    const char* name;
    std::function<void(TrecConf&)> change;
};

bool sameBits(const Grid<double>& a, const Grid<double>& b)
{
    return a.size() == b.size() &&
        std::memcmp(a.getGrid(), b.getGrid(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

// The fast path, and the fast path with the vectorised local search (the
// fast path alone where the CPU lacks AVX2), against the reference.
void expectSameEstimate(const Scene& scene, const Configuration& setup, int threads)
{
    const auto pair = makePair(scene);
    const Grid<double> prev(pair.first);
    const Grid<double> curr(pair.second);
    TrecConf conf;
    setup.change(conf);
    conf.m_threads = threads;
    TrecAlgorithm reference(scene.width, scene.height, conf);
    if (reference.calculation() != nullptr) {
        reference.calculation()->setSearchPath(SearchPath::Reference);
        reference.calculation()->setThreadCount(1);
    }
    const SearchPath paths[] = {SearchPath::Fast, SearchPath::Vectorised};
    const char* const names[] = {"fast", "vectorised"};
    std::vector<std::unique_ptr<TrecAlgorithm>> runs;
    for (const SearchPath path : paths) {
        runs.emplace_back(new TrecAlgorithm(scene.width, scene.height, conf));
        if (runs.back()->calculation() != nullptr)
            runs.back()->calculation()->setSearchPath(path);
    }

    const std::string where = std::string(setup.name) + " on " + std::to_string(scene.width) + "x" +
        std::to_string(scene.height) + " with " + std::to_string(scene.blobs) + " blobs, ties " +
        std::to_string(static_cast<int>(scene.ties)) + ", seed " + std::to_string(scene.seed) + ", threads " +
        std::to_string(threads) + ", path ";
    // A first run without history, then one blended with its result.
    const bool good = reference.runTrec(prev, curr);
    for (std::size_t p = 0; p < runs.size(); ++p)
        EXPECT_EQ(good, runs[p]->runTrec(prev, curr)) << where << names[p];
    const Grid<double> lastU = reference.getMotionFieldX();
    const Grid<double> lastV = reference.getMotionFieldY();
    const double gu = reference.getGlobalVectorX();
    const double gv = reference.getGlobalVectorY();
    for (int round = 0; round < 2; ++round) {
        for (std::size_t p = 0; p < runs.size(); ++p) {
            const TrecAlgorithm& fast = *runs[p];
            EXPECT_EQ(reference.getStatus(), fast.getStatus()) << where << names[p];
            EXPECT_EQ(reference.isGood(), fast.isGood()) << where << names[p];
            EXPECT_EQ(reference.getGlobalVectorX(), fast.getGlobalVectorX()) << where << names[p];
            EXPECT_EQ(reference.getGlobalVectorY(), fast.getGlobalVectorY()) << where << names[p];
            EXPECT_TRUE(sameBits(reference.getMotionFieldX(), fast.getMotionFieldX())) << where << names[p];
            EXPECT_TRUE(sameBits(reference.getMotionFieldY(), fast.getMotionFieldY())) << where << names[p];
            if (reference.calculation() != nullptr && runs[p]->calculation() != nullptr) {
                const Grid<bool>& a = reference.calculation()->validFlags();
                const Grid<bool>& b = runs[p]->calculation()->validFlags();
                EXPECT_EQ(std::memcmp(a.getGrid(), b.getGrid(), static_cast<std::size_t>(a.size())), 0)
                    << where << names[p];
            }
        }
        if (round == 0) {
            const bool again = reference.runTrec(curr, prev, gu, gv, lastU, lastV);
            for (std::size_t p = 0; p < runs.size(); ++p)
                EXPECT_EQ(again, runs[p]->runTrec(curr, prev, gu, gv, lastU, lastV)) << where << names[p];
        }
    }
}

const std::vector<Scene> kScenes = {
    {40, 36, 5, 0.0, 1},  // partial echo
    {37, 41, 0, 0.0, 2},  // no echo at all
    {33, 29, 40, 0.0, 3}, // echo everywhere
    {38, 38, 6, 0.08, 4}, // missing, not-scanned and NaN pixels
    {13, 11, 3, 0.0, 5},  // smaller than a default box
    {15, 50, 4, 0.02, 6}, // one default box wide
    {1, 1, 1, 0.0, 7},    // a single pixel
    {60, 17, 7, 0.0, 8},
    {27, 25, 0, 0.0, 11, Ties::Stripes},
    {24, 28, 0, 0.0, 12, Ties::Checkers},
    {29, 23, 2, 0.0, 13, Ties::Binary},
};

// Smaller boxes and speed limits than the defaults keep the reference quick.
void small(TrecConf& c)
{
    c.m_field_feature_box_width = 8;
    c.m_speed_limit = 6;
}

const std::vector<Configuration> kSetups = {
    {"defaults", [](TrecConf&) {}},
    {"small boxes", small},
    {"no filter",
     [](TrecConf& c) {
         small(c);
         c.m_field_use_spatial_filtering = NO;
     }},
    {"local filter",
     [](TrecConf& c) {
         small(c);
         c.m_field_use_spatial_filtering = LOCAL;
     }},
    {"change weighting",
     [](TrecConf& c) {
         small(c);
         c.m_temporal_smoothing_method = CHANGE_WEIGHTING;
     }},
    {"no temporal smoothing",
     [](TrecConf& c) {
         small(c);
         c.m_temporal_smoothing_method = NO_TEMPORAL_SMOOTHING;
     }},
    {"box 9, spacing 3, speed 7",
     [](TrecConf& c) {
         c.m_field_feature_box_width = 9;
         c.m_field_feature_box_spacing = 3;
         c.m_speed_limit = 7;
     }},
    {"box 6, spacing 2, speed 12, no global weight",
     [](TrecConf& c) {
         c.m_field_feature_box_width = 6;
         c.m_field_feature_box_spacing = 2;
         c.m_speed_limit = 12;
         c.m_field_global_weight = 0.0;
     }},
    {"box 1, speed 1, precision 3",
     [](TrecConf& c) {
         c.m_field_feature_box_width = 1;
         c.m_speed_limit = 1;
         c.m_input_precision = 3;
     }},
    {"low thresholds, full aperture",
     [](TrecConf& c) {
         small(c);
         c.m_correlation_threshold = 0.05;
         c.m_aperture_coverage_threshold = 1.0;
         c.m_field_signal_coverage_threshold = 0.0;
         c.m_signal_threshold = 0.0;
     }},
    {"speed limit beyond the raster",
     [](TrecConf& c) {
         small(c);
         c.m_field_feature_box_spacing = 5;
         c.m_speed_limit = 1000000;
     }},
    {"invalid configuration", [](TrecConf& c) { c.m_speed_limit = 0; }},
};

TEST(FastPath, SameEstimateAsTheReference)
{
    for (const Configuration& setup : kSetups)
        for (const Scene& scene : kScenes)
            expectSameEstimate(scene, setup, 1);
}

TEST(FastPath, SameEstimateOnSeveralThreads)
{
    for (const Scene& scene : kScenes)
        expectSameEstimate(scene, kSetups[0], 3);
    const Scene large = {90, 110, 14, 0.01, 9};
    // Tall enough for several chunks of lattice rows and bands of the decay.
    for (const Configuration& setup : kSetups) {
        const std::string name = setup.name;
        if (name == "small boxes" || name == "local filter" || name == "change weighting" ||
            name.find("no global weight") != std::string::npos)
            expectSameEstimate(large, setup, 4);
    }
    expectSameEstimate(large, kSetups[1], 0);
    // Wide enough for several tiles of boxes, with ties, and with a spacing
    // that does not divide a tile's width.
    expectSameEstimate({150, 30, 3, 0.0, 14, Ties::Binary}, kSetups[1], 4);
    expectSameEstimate({150, 26, 0, 0.0, 15, Ties::Stripes}, kSetups[1], 2);
    expectSameEstimate({300, 28, 9, 0.0, 16}, kSetups[6], 3);
    // More cells than one chunk of the outlier filter.
    expectSameEstimate({200, 180, 12, 0.0, 17}, kSetups[1], 4);
    // Echoes far apart: windows of the decay that only the global vector
    // fills, and windows that reach echoes.
    expectSameEstimate({160, 72, 2, 0.0, 18}, kSetups[0], 3);
}

// What the vectorised search's seeds rely on: offering only the lags whose
// coefficient r has r + 1e-5 > B, B the largest of all, in their order,
// leaves the same choice as offering every lag. Coefficients on a grid of
// 1e-6 make many lags tie or nearly tie.
TEST(FastPath, OnlyTheLagsNearTheBestDecideTheChoice)
{
    std::mt19937 random(19);
    for (int round = 0; round < 20000; ++round) {
        struct Offer {
            double r;
            int dx;
            int dy;
        };
        std::vector<Offer> offers(1 + random() % 12);
        for (Offer& o : offers)
            o = {0.55 + 1e-6 * static_cast<double>(random() % 40), static_cast<int>(random() % 7) - 3,
                 static_cast<int>(random() % 7) - 3};
        double best = 0.0;
        for (const Offer& o : offers)
            best = std::max(best, o.r);
        detail::LagChoice all;
        detail::LagChoice near;
        for (const Offer& o : offers) {
            const double d = detail::LagChoice::length(o.dx, o.dy);
            all.offer(o.r, o.dx, o.dy, d);
            if (o.r + 0.00001 > best)
                near.offer(o.r, o.dx, o.dy, d);
        }
        ASSERT_EQ(all.best, near.best) << round;
        ASSERT_EQ(all.u, near.u) << round;
        ASSERT_EQ(all.v, near.v) << round;
    }
}

// Local vectors by box centre.
using Vectors = std::map<std::pair<int, int>, std::pair<int, int>>;

// The vectorised search tries the hinted lag first, to pass over lags that
// cannot decide a box's choice: any hint gives the fast path's vectors,
// also where the ties make many lags decide.
TEST(FastPath, VectorisedSearchGivesTheSameVectorsWhateverTheHint)
{
    if (!detail::vectorSearchAvailable())
        GTEST_SKIP() << "no AVX2";
    const Scene scenes[] = {kScenes[0],
                            kScenes[2],
                            kScenes[3],
                            kScenes[8],
                            kScenes[9],
                            kScenes[10],
                            {150, 30, 3, 0.0, 14, Ties::Binary}};
    const std::pair<int, int> hints[] = {{0, 0}, {1, 1}, {2, 0}, {-1, 2}, {-6, 0}, {3, -5}, {50, 50}};
    for (int variant = 0; variant < 2 * static_cast<int>(std::size(scenes)); ++variant) {
        const Scene& scene = scenes[variant / 2];
        auto pair = makePair(scene);
        // Odd variants nudge a few pixels by the smallest step the scaling
        // keeps: coefficients that were tied now differ by less than the
        // tie rule's reach.
        if (variant % 2 == 1) {
            std::mt19937 random(scene.seed);
            for (int i = 0; i < scene.width * scene.height / 8; ++i)
                pair.first[random() % scene.height][random() % scene.width] += 0.01 * (1 + random() % 3);
        }
        TrecConf conf;
        small(conf);
        conf.m_threads = 1;
        TrecAlgorithm algorithm(scene.width, scene.height, conf);
        ASSERT_TRUE(algorithm.runTrec(Grid<double>(pair.first), Grid<double>(pair.second)));
        const int* prev = algorithm.scaledPrevious().getGrid();
        const int* curr = algorithm.scaledCurrent().getGrid();
        detail::LatticeSetup setup;
        setup.halfBox = 4;
        setup.xFirst = 4;
        setup.xLast = scene.width - 4;
        setup.yFirst = 4;
        setup.yLast = scene.height - 4;
        setup.speedLimit = 6;
        setup.minimumOverlap = 38;
        setup.signalThreshold = 1000.0;
        setup.minimumSignal = 6;
        setup.correlationThreshold = conf.m_correlation_threshold;

        Vectors fast;
        detail::fastLocalSearch(prev, curr, scene.width, scene.height, setup, detail::parallel::Team{},
                                [&](int cx, int cy, int u, int v) {
                                    fast[{cx, cy}] = {u, v};
                                });
        ASSERT_FALSE(fast.empty()) << "seed " << scene.seed << ", variant " << variant;
        for (const auto& hint : hints) {
            Vectors vectorised;
            const detail::LocalVectorSink sink{&vectorised, [](void* to, int cx, int cy, int u, int v) {
                                                   (*static_cast<Vectors*>(to))[{cx, cy}] = {u, v};
                                               }};
            ASSERT_TRUE(detail::vectorLocalSearch(prev, curr, scene.width, scene.height, setup,
                                                  detail::parallel::Team{}, sink, hint.first, hint.second));
            EXPECT_EQ(vectorised, fast)
                << "seed " << scene.seed << ", hint " << hint.first << ", " << hint.second;
        }
    }
}

TEST(FastPath, LargestSpeedLimitSearchesLikeOneBeyondTheRaster)
{
    const auto pair = makePair({20, 18, 4, 0.0, 10});
    const Grid<double> prev(pair.first);
    const Grid<double> curr(pair.second);
    for (const SearchPath path : {SearchPath::Fast, SearchPath::Vectorised, SearchPath::Reference}) {
        std::vector<std::unique_ptr<TrecAlgorithm>> runs;
        for (const int speedLimit : {100, std::numeric_limits<int>::max()}) {
            TrecConf conf;
            conf.m_field_feature_box_width = 6;
            conf.m_speed_limit = speedLimit;
            conf.m_threads = 1;
            runs.emplace_back(new TrecAlgorithm(20, 18, conf));
            runs.back()->calculation()->setSearchPath(path);
            ASSERT_TRUE(runs.back()->runTrec(prev, curr));
        }
        const int which = static_cast<int>(path);
        EXPECT_EQ(runs[0]->getGlobalVectorX(), runs[1]->getGlobalVectorX()) << which;
        EXPECT_EQ(runs[0]->getGlobalVectorY(), runs[1]->getGlobalVectorY()) << which;
        EXPECT_TRUE(sameBits(runs[0]->getMotionFieldX(), runs[1]->getMotionFieldX())) << which;
        EXPECT_TRUE(sameBits(runs[0]->getMotionFieldY(), runs[1]->getMotionFieldY())) << which;
    }
}

TEST(FastPath, SummedAreasOnSeveralThreadsEqualTheSerialOnes)
{
    // Wider than a strip of columns and taller than a band of rows; values
    // of both signs, the largest the scaling gives among them.
    for (const auto& size : {std::make_pair(300, 37), std::make_pair(1, 50), std::make_pair(41, 1)}) {
        const int X = size.first;
        const int Y = size.second;
        std::mt19937 random(static_cast<unsigned>(X * 1000 + Y));
        // The scaling keeps the sums over the whole raster within 64 bits.
        const int limit = static_cast<int>(
            std::min(2147483647.0,
                     std::floor(std::sqrt(static_cast<double>(std::numeric_limits<std::int64_t>::max()) /
                                          (static_cast<double>(X) * Y)))));
        std::vector<int> values(static_cast<std::size_t>(X) * Y);
        for (int& v : values)
            v = random() % 7 == 0 ? (random() % 2 == 0 ? -limit : limit)
                                  : static_cast<int>(random() % 20001) - 10000;
        const detail::fast_search::LaterSums serial(values.data(), X, Y);
        const detail::fast_search::LaterSums shared(values.data(), X, Y,
                                                    detail::parallel::Team{&WorkerPool::shared(), 4});
        EXPECT_EQ(serial.positive, shared.positive);
        for (int y1 = 0; y1 <= Y; ++y1)
            for (int x1 = 0; x1 <= X; ++x1)
                ASSERT_EQ(serial.sums.sum(0, x1, 0, y1), shared.sums.sum(0, x1, 0, y1)) << x1 << " " << y1;
    }
}

TEST(FastPath, MeansOnSeveralThreadsEqualTheSerialOnes)
{
    // More cells than one range; whole vectors, and vectors that are not.
    const int X = 600;
    const int Y = 500;
    std::mt19937 random(23);
    for (const double step : {1.0, 0.37}) {
        Grid<double> u(X, Y);
        Grid<double> v(X, Y);
        for (int i = 0; i < X * Y; ++i) {
            u.set(i, step * (static_cast<int>(random() % 31) - 15));
            v.set(i, step * (static_cast<int>(random() % 31) - 15));
        }
        auto counts = [](int i, double x, double y) { return i % 7 != 0 && (x != 0.0 || y != 0.0); };
        double serialU = 0.0;
        double serialV = 0.0;
        int serialCount = 0;
        ASSERT_TRUE(detail::meanOf(u, v, serialU, serialV, serialCount, counts));
        double sharedU = 0.0;
        double sharedV = 0.0;
        int sharedCount = 0;
        ASSERT_TRUE(detail::meanOfWhole(detail::parallel::Team{&WorkerPool::shared(), 4}, u, v, sharedU,
                                        sharedV, sharedCount, counts));
        EXPECT_EQ(sharedCount, serialCount) << step;
        EXPECT_EQ(std::memcmp(&sharedU, &serialU, sizeof sharedU), 0) << step;
        EXPECT_EQ(std::memcmp(&sharedV, &serialV, sizeof sharedV), 0) << step;
    }
}

} // namespace
} // namespace ozk
