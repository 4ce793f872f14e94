// The vectorised local search at the edges of the values it sums exactly,
// and the fast path it hands over to beyond them: the same estimate as the
// reference search to the last bit either way.

#include <ozk/TrecCalculation.h>
#include <ozk/detail/VectorSearch.h>

#include "TestRasters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace ozk {
namespace {

struct Limits {
    const char* name;
    int boxWidth;
    int low; // earlier values from low to high, both present
    int high;
    int laterLow; // later values from laterLow to laterHigh, both present
    int laterHigh;
    bool vectorised; // whether the local search's kernels take the pair (on an AVX2 CPU)
    bool narrowed;   // whether the global search's kernels take it
    // Blocks of 16 products the global search's kernels add up in 32 bits:
    // (2^31 - 1) / (2 x high x laterHigh), rounded down.
    int blocks;
};

const int kWidth = 41;
const int kHeight = 37;

// Earlier texture; the later one is it moved by (2, -1) and mapped onto the
// later range, with a little noise.
std::pair<Grid<int>, Grid<int>> makePair(const Limits& c)
{
    const test::Raster texture = test::texture(kWidth, kHeight, 21, 0.0, 1.0);
    const test::Raster noise = test::texture(kWidth, kHeight, 22, 0.0, 1.0);
    Grid<int> prev(kWidth, kHeight);
    Grid<int> curr(kWidth, kHeight);
    auto earlier = [&](int x, int y) {
        x = (x + kWidth) % kWidth;
        y = (y + kHeight) % kHeight;
        return c.low + static_cast<int>(texture[y][x] * (c.high - c.low));
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            prev.set(x, y, earlier(x, y));
            const double unit = static_cast<double>(earlier(x - 2, y + 1) - c.low) / (c.high - c.low);
            const double later = c.laterLow + (c.laterHigh - c.laterLow) * (0.9 * unit + 0.1 * noise[y][x]);
            curr.set(x, y, static_cast<int>(later));
        }
    }
    prev.set(3, 4, c.low);
    prev.set(20, 17, c.high);
    curr.set(30, 8, c.laterLow);
    curr.set(11, 25, c.laterHigh);
    return {prev, curr};
}

TrecConf configuration(const Limits& c)
{
    TrecConf conf;
    conf.m_field_feature_box_width = c.boxWidth;
    conf.m_speed_limit = 6;
    return conf;
}

detail::LatticeSetup latticeOf(const Limits& c)
{
    const TrecConf conf = configuration(c);
    detail::LatticeSetup setup;
    setup.halfBox = c.boxWidth / 2;
    setup.xFirst = setup.halfBox;
    setup.xLast = kWidth - setup.halfBox;
    setup.yFirst = setup.halfBox;
    setup.yLast = kHeight - setup.halfBox;
    setup.speedLimit = conf.m_speed_limit;
    setup.signalThreshold = 1000.0;
    setup.correlationThreshold = conf.m_correlation_threshold;
    return setup;
}

struct Estimate {
    double u = 0.0;
    double v = 0.0;
    Grid<double> fieldU{kWidth, kHeight};
    Grid<double> fieldV{kWidth, kHeight};
    Grid<bool> valid{kWidth, kHeight};
};

Estimate estimate(const Limits& c, SearchPath path, int threads)
{
    const auto pair = makePair(c);
    TrecCalculation calculation(kWidth, kHeight, configuration(c));
    calculation.setSearchPath(path);
    calculation.setThreadCount(threads);
    Estimate result;
    calculation.runTrec(pair.first, pair.second, result.u, result.v, &result.fieldU, &result.fieldV, -999.0,
                        -999.0, nullptr, nullptr);
    result.valid = calculation.validFlags();
    return result;
}

template <typename T>
bool sameBits(const Grid<T>& a, const Grid<T>& b)
{
    return std::memcmp(a.getGrid(), b.getGrid(), sizeof(T) * static_cast<std::size_t>(a.size())) == 0;
}

const Limits kLimits[] = {
    // Two products of 32767 fill a box row of width 2 up to 32 bits.
    {"box 2, values up to 32767", 2, 0, 32767, 0, 32767, true, true, 1},
    {"box 2, an earlier 32768", 2, 0, 32768, 0, 32767, false, false, 1},
    {"box 2, a later 32768", 2, 0, 32767, 0, 32768, false, false, 1},
    {"box 4, values up to 32767", 4, 0, 32767, 0, 32767, false, true, 1},
    {"negative earlier value", 2, -5, 30000, 0, 30000, false, false, 1},
    // Later values of 0 or less count as no echo.
    {"negative later values", 2, 0, 30000, -300, 30000, true, true, 1},
    // 14 x 12385 x 12385 fits 32 bits, 14 x 12386 x 12385 does not.
    {"box 14, box rows at the 32-bit limit", 14, 0, 12385, 0, 12385, true, true, 7},
    {"box 14, box rows beyond the 32-bit limit", 14, 0, 12386, 0, 12385, false, true, 6},
    {"box 6, scaled reflectivity", 6, 0, 5100, 0, 5100, true, true, 41},
};

TEST(VectorSearch, KernelsTakeThePairOnlyWhereTheirSumsAreExact)
{
    for (const Limits& c : kLimits) {
        const auto pair = makePair(c);
        int emitted = 0;
        const detail::LocalVectorSink sink{
            &emitted, [](void* count, int, int, int, int) { ++*static_cast<int*>(count); }};
        const bool taken = detail::vectorLocalSearch(pair.first.getGrid(), pair.second.getGrid(), kWidth,
                                                     kHeight, latticeOf(c), detail::parallel::Team{}, sink);
        EXPECT_EQ(taken, c.vectorised && detail::vectorSearchAvailable()) << c.name;
        if (!taken)
            EXPECT_EQ(emitted, 0) << c.name;
        else
            EXPECT_GT(emitted, 0) << c.name;
        std::vector<std::int16_t> earlier;
        std::vector<std::int16_t> later;
        int blocks = 0;
        EXPECT_EQ(detail::narrowRasters(pair.first.getGrid(), pair.second.getGrid(), kWidth, kHeight, 0,
                                        earlier, later, blocks),
                  c.narrowed && detail::vectorSearchAvailable())
            << c.name;
        // Where the kernels do not take the pair, one block at a time.
        EXPECT_EQ(blocks, c.narrowed && detail::vectorSearchAvailable() ? c.blocks : 1) << c.name;
    }
}

// The global search's products at the largest values each bound on blocks
// admits, against 64-bit sums: rows of the largest values, and random ones,
// over stretches that end around the blocks' ends, for a row of lags on
// either side of no shift that reaches beyond both ends of the rows.
TEST(VectorSearch, CrossProductsAddUpExactlyInBlocks)
{
    if (!detail::vectorSearchAvailable())
        GTEST_SKIP() << "no AVX2";
    std::mt19937 random(7);
    const int padding = 48;
    const int dxFirst = -5;
    const int lagCount = 11; // more than one group of lags
    for (const int largest : {1, 255, 5100, 12385, 32767}) {
        const int count = 16 * 700;
        const std::vector<int> top(static_cast<std::size_t>(count), largest);
        std::vector<std::int16_t> a;
        std::vector<std::int16_t> b;
        int blocks = 0;
        ASSERT_TRUE(detail::narrowRasters(top.data(), top.data(), count, 1, padding, a, b, blocks));
        EXPECT_LE(2LL * largest * largest * blocks, 2147483647LL) << largest;
        ASSERT_EQ(a.size(), static_cast<std::size_t>(count + 2 * padding));
        for (int i = 0; i < padding; ++i)
            ASSERT_TRUE(a[i] == 0 && b[i] == 0 && a[count + padding + i] == 0 && b[count + padding + i] == 0);
        const std::int16_t* rowA = a.data() + padding;
        const std::int16_t* rowB = b.data() + padding;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                for (int i = 0; i < count; ++i) {
                    a[static_cast<std::size_t>(padding + i)] =
                        static_cast<std::int16_t>(random() % (largest + 1));
                    b[static_cast<std::size_t>(padding + i)] =
                        static_cast<std::int16_t>(random() % (largest + 1));
                }
            }
            for (const int length : {0, 16, 16 * blocks - 16, 16 * blocks, 16 * blocks + 16, count}) {
                if (length < 0 || length > count)
                    continue;
                std::vector<std::vector<int>> layouts = {{0, length}};
                if (length > 96)
                    layouts.push_back({0, 16, 48, 64, 96, length});
                for (const std::vector<int>& stretches : layouts) {
                    std::vector<std::int64_t> sums(lagCount, 0);
                    detail::crossProductsOfLagRow(rowA, rowB, stretches.data(),
                                                  static_cast<int>(stretches.size() / 2), dxFirst, lagCount,
                                                  blocks, sums.data());
                    for (int i = 0; i < lagCount; ++i) {
                        std::int64_t expected = 0;
                        for (std::size_t s = 0; s < stretches.size(); s += 2)
                            for (int x = stretches[s]; x < stretches[s + 1]; ++x)
                                if (x + dxFirst + i >= 0 && x + dxFirst + i < count)
                                    expected += static_cast<std::int64_t>(rowA[x]) * rowB[x + dxFirst + i];
                        EXPECT_EQ(sums[static_cast<std::size_t>(i)], expected)
                            << largest << ", length " << length << ", lag " << dxFirst + i << ", "
                            << stretches.size() / 2 << " stretches";
                    }
                }
            }
        }
    }
}

TEST(VectorSearch, SameEstimateAsTheReferenceNearTheValueLimits)
{
    for (const Limits& c : kLimits) {
        const Estimate reference = estimate(c, SearchPath::Reference, 1);
        EXPECT_FALSE(test::allEqual(reference.valid, false)) << c.name << ": no local vector to compare";
        for (const int threads : {1, 3}) {
            for (const SearchPath path : {SearchPath::Fast, SearchPath::Vectorised}) {
                const std::string where = std::string(c.name) + ", threads " + std::to_string(threads) +
                    (path == SearchPath::Fast ? ", fast" : ", vectorised");
                const Estimate other = estimate(c, path, threads);
                EXPECT_EQ(reference.u, other.u) << where;
                EXPECT_EQ(reference.v, other.v) << where;
                EXPECT_TRUE(sameBits(reference.fieldU, other.fieldU)) << where;
                EXPECT_TRUE(sameBits(reference.fieldV, other.fieldV)) << where;
                EXPECT_TRUE(sameBits(reference.valid, other.valid)) << where;
            }
        }
    }
}

} // namespace
} // namespace ozk
