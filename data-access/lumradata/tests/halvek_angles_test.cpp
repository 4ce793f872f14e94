/*
 * Checks the conversions between angles and binary angles, where the full circle is 65536 units in
 * 16 bits and 2^32 units in 32 bits. Tables compare single conversions in both directions,
 * including wrap-around, huge values and non-finite input, and a loop runs 32-bit codes through
 * radians and back. The last test covers the middle of the narrower arc between two angles.
 */
#include "ozk/ovda/halvek_angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ozk::ovda;

namespace {

const double PI = std::acos(-1.0);

TEST(BinaryAngle, ToDegreesAndRadians)
{
    struct Case {
        std::uint16_t bin2;
        double radians;
        double pdeg;
        double eldeg;
    };
    // One degree is 65536 / 360 = 182.0444 units. Radians are signed, so 32768 gives -PI, while
    // fPDegFromBin2 stays between 0 and 360. fElDegFromBin2 turns negative just near the top:
    // 49152 is still 270, but 65000 is 357.06 - 360 = -2.94.
    const Case cases[] = {
        {0, 0.0, 0.0, 0.0},
        {16384, PI / 2, 90.0, 90.0},
        {32768, -PI, 180.0, 180.0},
        {49152, -PI / 2, 270.0, 270.0},
        {65000, -536 * 2 * PI / 65536, 65000 / 182.04444444444445, 65000 / 182.04444444444445 - 360.0},
        {65535, -2 * PI / 65536, 65535 / 182.04444444444445, 65535 / 182.04444444444445 - 360.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(fRadianFromBin2(c.bin2), c.radians, 1e-12) << c.bin2;
        EXPECT_NEAR(fPDegFromBin2(c.bin2), c.pdeg, 1e-9) << c.bin2;
        EXPECT_NEAR(fElDegFromBin2(c.bin2), c.eldeg, 1e-9) << c.bin2;
    }
    EXPECT_NEAR(fElDegFromBin2(65000), -2.94, 0.005);

    EXPECT_DOUBLE_EQ(fRadianFromBin4(0x80000000u), -PI);
    EXPECT_DOUBLE_EQ(fRadianFromBin4(0x40000000u), PI / 2);
    EXPECT_DOUBLE_EQ(fRadianFromBin4(0xC0000000u), -PI / 2);
    EXPECT_DOUBLE_EQ(fRadianFromBin4(0), 0.0);
}

TEST(BinaryAngle, FromDegreesAndRadians)
{
    struct Case {
        double degrees;
        std::uint16_t bin2;
    };
    // Negative angles wrap: -1 degree is -182.04 units, and 65536 - 182.04 rounds to 65354.
    const Case cases[] =
        {
            {0.0, 0},   {90.0, 16384},     {180.0, 32768}, {270.0, 49152},
            {360.0, 0}, {-1.0, 65354},     {-90.0, 49152}, {720.0 + 90.0, 16384},
            {1e300, 0}, {-1e12 + 90.0, 0}, // huge values are reduced modulo the circle
        };
    for (const auto& c : cases) {
        if (std::fabs(c.degrees) < 1e6) {
            EXPECT_EQ(iBin2FromFDeg(c.degrees), c.bin2) << c.degrees;
            EXPECT_EQ(iBin2FromRadian(c.degrees * PI / 180.0), c.bin2) << c.degrees;
        } else {
            // For huge angles the bin2 column is not used; the result is compared with that of the
            // angle reduced beforehand.
            const double reduced = std::fmod(c.degrees, 360.0);
            EXPECT_EQ(iBin2FromFDeg(c.degrees), iBin2FromFDeg(reduced)) << c.degrees;
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        EXPECT_EQ(iBin2FromFDeg(bad), 0);
        EXPECT_EQ(iBin2FromRadian(bad), 0);
        EXPECT_EQ(iBin4FromRadian(bad), 0u);
    }
}

TEST(BinaryAngle, Bin4FromRadianIsEvenAndWraps)
{
    struct Case {
        double radians;
        std::uint32_t bin4;
    };
    const Case cases[] = {
        {0.0, 0u},
        {PI / 2, 0x40000000u},
        {PI, 0x80000000u},
        {-PI / 2, 0xC0000000u},
        {2 * PI, 0u},
        {-2 * PI, 0u},
        {2 * PI - 1e-12, 0u}, // rounds up to the full circle
        {5 * PI / 2, 0x40000000u},
        {1e15 * PI + PI / 2, iBin4FromRadian(std::fmod(1e15 * PI + PI / 2, 2 * PI))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iBin4FromRadian(c.radians), c.bin4) << c.radians;
    for (int i = -100; i <= 100; ++i)
        EXPECT_EQ(iBin4FromRadian(i * 0.0731) % 2u, 0u) << i;
    // Round trip within one unit.
    for (std::uint32_t b = 0; b < 0xFFFFFFFFu - 0x10000001u; b += 0x10000001u) {
        // The encoder yields even codes, so the lowest bit is cleared before the round trip; an
        // odd code could not come back.
        const std::uint32_t even = b & ~1u;
        EXPECT_EQ(iBin4FromRadian(fRadianFromBin4(even)), even) << b;
    }
}

TEST(BinaryAngle, NarrowMidPoint)
{
    struct Case {
        std::uint16_t a, b, mid;
    };
    // The signed 16-bit difference is halved and added to the first angle. From 3 to 0 that is -3
    // / 2, rounded down to -2, giving 1. Opposite angles 0 and 0x8000 differ by -32768, so the
    // middle is -16384, or 0xC000.
    const Case cases[] = {
        {0xFF00, 0x0100, 0},
        {0x0100, 0xFF00, 0},
        {0, 0x8000, 0xC000},
        {0x1000, 0x3000, 0x2000},
        {0x3000, 0x1000, 0x2000},
        {5, 5, 5},
        {0, 3, 1},
        {3, 0, 1}, // halving rounds towards minus infinity
    };
    for (const auto& c : cases)
        EXPECT_EQ(iBin2NarrowMidPt(c.a, c.b), c.mid) << c.a << ' ' << c.b;
}

} // namespace
