/*
 * Runs rnd and powerLawSmoothingFactor over tables of inputs and expected ints. Both saturate at
 * the int limits instead of overflowing, and both turn NaN into 0.
 */
#include "Rounding.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Rnd, HalfAwayFromZero)
{
    struct Case {
        double x;
        int expected;
    };
    // 2147483646.6 reaches INT_MAX by ordinary rounding, while 2147483648.0 lies one past it and
    // has to be clamped.
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.0, 0},
        {-0.4, 0},
        {0.49, 0},
        {0.5, 1},
        {-0.5, -1},
        {1.4999, 1},
        {-7.6, -8},
        {123456.5, 123457},
        {2147483646.6, INT_MAX},
        {-2147483647.6, INT_MIN},
        {2147483647.0, INT_MAX},
        // Out of range and non-finite values saturate or give 0.
        {1e300, INT_MAX},
        {-1e300, INT_MIN},
        {kInf, INT_MAX},
        {-kInf, INT_MIN},
        {kNaN, 0},
        {2147483648.0, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rnd(c.x), c.expected) << c.x;
}

TEST(PowerLawSmoothingFactor, Cases)
{
    struct Case {
        int n;
        double a, b;
        int expected;
    };
    // The result is a * n^b rounded: 2 * 16^0.5 = 8, and 2^-1 = 0.5 rounds up to 1. An exponent of
    // 1 is accepted but 1.5 gives 0, as do a negative n or a. Zero to the power -1 is infinite and
    // saturates, unless a is 0, where the product is NaN and gives 0.
    const Case cases[] = {
        {16, 2.0, 0.5, 8},
        {16, 2.0, 1.5, 0},
        {-1, 2.0, 0.5, 0},
        {16, -0.1, 0.5, 0},
        {10, 1.5, 1.0, 15},
        {0, 3.0, 0.5, 0},
        {9, 0.0, 0.5, 0},
        {27, 1.0, 1.0 / 3, 3},
        {2, 1.0, -1.0, 1},
        {0, 1.0, -1.0, INT_MAX},
        {INT_MAX, 1e300, 1.0, INT_MAX},
        {16, kNaN, 0.5, 0},
        {16, 2.0, kNaN, 0},
        {16, kInf, 0.5, INT_MAX},
        {0, 0.0, -1.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(powerLawSmoothingFactor(c.n, c.a, c.b), c.expected) << c.n << " " << c.a << " " << c.b;
}

} // namespace
