#include "ozk/ovda/halvek_angles.h"

#include <cmath>

namespace ozk {
namespace ovda {

namespace {

constexpr double BIN2_PER_DEGREE = 182.04444444444445;
constexpr double BIN2_PER_RADIAN = 10430.378350470453;
constexpr double BIN4_PER_RADIAN = 683565275.5764316;
constexpr double HALF_BIN4_PER_RADIAN = 341782637.7882158;
constexpr double TWO_PI = 6.283185307179586;

// Beyond this many circles the product with the scale is reduced first so
// that it always fits a 64-bit integer.
constexpr double MAX_UNREDUCED_CIRCLES = 1.0e6;

// Low 16 bits of floor(0.5 + angle * scale); angle is reduced modulo circle
// when it is huge. NaN and infinities give 0.
std::uint16_t bin2FromScaled(double angle, double circle, double scale)
{
    if (!std::isfinite(angle))
        return 0;
    if (std::fabs(angle) > MAX_UNREDUCED_CIRCLES * circle)
        angle = std::fmod(angle, circle);
    const auto count = static_cast<std::int64_t>(std::floor(0.5 + angle * scale));
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(count) & 0xFFFFu);
}

} // namespace

double fRadianFromBin2(std::uint16_t bin2)
{
    return static_cast<std::int16_t>(bin2) / BIN2_PER_RADIAN;
}

double fRadianFromBin4(std::uint32_t bin4)
{
    return static_cast<std::int32_t>(bin4) / BIN4_PER_RADIAN;
}

double fPDegFromBin2(std::uint16_t bin2)
{
    return bin2 / BIN2_PER_DEGREE;
}

double fElDegFromBin2(std::uint16_t bin2)
{
    const double degrees = fPDegFromBin2(bin2);
    return degrees > 270.0 ? degrees - 360.0 : degrees;
}

std::uint16_t iBin2FromFDeg(double degrees)
{
    return bin2FromScaled(degrees, 360.0, BIN2_PER_DEGREE);
}

std::uint16_t iBin2FromRadian(double radians)
{
    return bin2FromScaled(radians, TWO_PI, BIN2_PER_RADIAN);
}

std::uint32_t iBin4FromRadian(double radians)
{
    if (!std::isfinite(radians))
        return 0;
    double r = std::fmod(radians, TWO_PI);
    if (r < 0.0)
        r += TWO_PI;
    const auto n = static_cast<std::uint64_t>(std::floor(0.5 + r * HALF_BIN4_PER_RADIAN));
    return static_cast<std::uint32_t>((2u * n) & 0xFFFFFFFFu);
}

std::uint16_t iBin2NarrowMidPt(std::uint16_t a, std::uint16_t b)
{
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a));
    const int h = d >> 1; // arithmetic shift: rounds towards minus infinity
    return static_cast<std::uint16_t>(a + h);
}

} // namespace ovda
} // namespace ozk
