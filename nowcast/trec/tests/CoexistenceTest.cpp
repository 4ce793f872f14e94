// Both TREC libraries in one program: both grid headers on one include
// path, both sets of TREC classes linked, each library with its own grid.
#include "EchoTexture.h"
#include "Grid"
#include "TrecClasses.h"

#include <ozk/Grid.h>
#include <ozk/TrecAlgorithm.h>
#include <ozk/TrecConf.h>

#include <gtest/gtest.h>

namespace {

template <typename GridT>
void fill(GridT& g, int du, int dv)
{
    for (int y = 0; y < g.sizeY(); ++y)
        for (int x = 0; x < g.sizeX(); ++x)
            g.set(x, y, Grid::test::echoTexture(x - du, y - dv));
}

// The library's configuration has every default of the shared one, whose
// values TrecConfTest.cpp checks one by one.
TEST(TrecCoexistence, BothConfigurationsHaveTheSameDefaults)
{
    const Trec::TrecConf own;
    const ozk::TrecConf shared;
#define OZK_EXPECT_SAME_DEFAULT(type, member, key, fallback, read_as)                                        \
    EXPECT_EQ(own.member, shared.member) << #member;
    OZK_TREC_PARAMETERS(OZK_EXPECT_SAME_DEFAULT)
#undef OZK_EXPECT_SAME_DEFAULT
}

TEST(TrecCoexistence, BothLibrariesEstimateTheSameGlobalVector)
{
    const int side = 56;
    struct Case {
        int du, dv;
    };
    for (const Case c : {Case{2, 1}, Case{-4, 3}, Case{0, -5}}) {
        SCOPED_TRACE(testing::Message() << c.du << "," << c.dv);
        Grid::Grid<double> prev(side, side);
        Grid::Grid<double> curr(side, side);
        fill(prev, 0, 0);
        fill(curr, c.du, c.dv);
        Trec::TrecAlgorithm own(side, side, Trec::TrecConf());
        ASSERT_TRUE(own.runTrec(prev, curr));

        ozk::Grid<double> tPrev(side, side);
        ozk::Grid<double> tCurr(side, side);
        fill(tPrev, 0, 0);
        fill(tCurr, c.du, c.dv);
        ozk::TrecConf conf;
        conf.m_threads = 1;
        ozk::TrecAlgorithm shared(side, side, conf);
        ASSERT_TRUE(shared.runTrec(tPrev, tCurr));

        EXPECT_EQ(own.getGlobalVectorX(), shared.getGlobalVectorX());
        EXPECT_EQ(own.getGlobalVectorY(), shared.getGlobalVectorY());
        EXPECT_NEAR(own.getGlobalVectorX(), c.du, 0.5);
        EXPECT_NEAR(own.getGlobalVectorY(), c.dv, 0.5);
    }
}

} // namespace
