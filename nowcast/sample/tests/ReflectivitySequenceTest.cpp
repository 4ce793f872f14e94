/*
 * Checks the generator through its public functions: shape, repeatability, echo coverage and
 * refusal of bad sizes. Coverage is tested within a band, because blob areas are only estimated
 * while the sequence is built.
 */
#include <ozk/sample/ReflectivitySequence.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace ozk {
namespace sample {
namespace {

// The shapes are compared first, which keeps std::equal from reading past the end of b.
bool identical(const Raster& a, const Raster& b)
{
    return a.shape()[0] == b.shape()[0] && a.shape()[1] == b.shape()[1] &&
        std::equal(a.data(), a.data() + a.num_elements(), b.data());
}

TEST(ReflectivitySequence, ShapeAndDeterminism)
{
    SequenceOptions options;
    options.width = 120;
    options.height = 90;
    options.frames = 3;
    options.seed = 42;
    const auto a = makeReflectivitySequence(options);
    const auto b = makeReflectivitySequence(options);
    ASSERT_EQ(a.size(), 3u);
    for (std::size_t f = 0; f < a.size(); ++f) {
        EXPECT_EQ(a[f].shape()[0], 90u);
        EXPECT_EQ(a[f].shape()[1], 120u);
        EXPECT_TRUE(identical(a[f], b[f]));
    }
    EXPECT_FALSE(identical(a[0], a[1])); // the echo moves
    // Another seed must change the first frame too, not only the motion.
    options.seed = 43;
    EXPECT_FALSE(identical(makeReflectivitySequence(options)[0], a[0]));
}

// The default coverage of 0.25 is the target, and the bounds leave room for overlap, texture and
// growth. Peaks start below 60 dBZ, grow by less than 1.07 to the second frame and meet a texture
// of at most 1.05, about 67.4 together, so 80 is a loose ceiling.
TEST(ReflectivitySequence, AboutAQuarterOfTheAreaHoldsEcho)
{
    struct Case {
        int width;
        int height;
        std::uint32_t seed;
    };
    for (const Case c : {Case{256, 256, 1}, Case{512, 512, 2}, Case{300, 200, 3}, Case{1024, 1024, 4}}) {
        SequenceOptions options;
        options.width = c.width;
        options.height = c.height;
        options.seed = c.seed;
        const auto frames = makeReflectivitySequence(options);
        for (const Raster& frame : frames) {
            const double coverage = coverageAbove(frame, options.threshold);
            EXPECT_GT(coverage, 0.15) << c.width << "x" << c.height;
            EXPECT_LT(coverage, 0.38) << c.width << "x" << c.height;
            EXPECT_LT(*std::max_element(frame.data(), frame.data() + frame.num_elements()), 80.0);
        }
    }
}

TEST(ReflectivitySequence, RefusesEmptySizes)
{
    // The unary plus turns each lambda into a plain function pointer, giving the braced list a
    // single element type. Each change is applied to fresh options, so one bad field at a time is
    // tested.
    for (const auto change :
         {+[](SequenceOptions& o) { o.width = 0; }, +[](SequenceOptions& o) { o.height = -1; },
          +[](SequenceOptions& o) { o.frames = 0; }}) {
        SequenceOptions options;
        change(options);
        EXPECT_THROW(makeReflectivitySequence(options), std::invalid_argument);
    }
}

} // namespace
} // namespace sample
} // namespace ozk
