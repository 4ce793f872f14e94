#pragma once

// Binary angles: unsigned integers whose whole range is one full circle.
// Conversions to an angle code reduce huge arguments modulo the circle;
// a NaN argument gives code 0.

#include <cstdint>

namespace ozk {
namespace ovda {

// 16-bit angle read as signed, in radians [-pi, pi).
double fRadianFromBin2(std::uint16_t bin2);
// 32-bit angle read as signed, in radians [-pi, pi).
double fRadianFromBin4(std::uint32_t bin4);
// 16-bit angle read as unsigned, in degrees [0, 360).
double fPDegFromBin2(std::uint16_t bin2);
// Elevation in degrees (-90, 270].
double fElDegFromBin2(std::uint16_t bin2);

std::uint16_t iBin2FromFDeg(double degrees);
std::uint16_t iBin2FromRadian(double radians);
// Always even; the full circle gives 0.
std::uint32_t iBin4FromRadian(double radians);

// Angle halfway from a to b along the shorter arc.
std::uint16_t iBin2NarrowMidPt(std::uint16_t a, std::uint16_t b);

} // namespace ovda
} // namespace ozk
