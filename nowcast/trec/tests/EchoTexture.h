// Reflectivity texture for the TREC tests, without a period inside the
// search radius.
#pragma once

#include <cmath>

namespace Grid {
namespace test {

inline double echoTexture(int x, int y)
{
    return 32.0 + 14.0 * std::sin(0.37 * x + 0.11 * y) * std::cos(0.23 * y - 0.05 * x) +
        9.0 * std::sin(0.071 * x * y / 7.0 + 0.5 * y) + 6.0 * std::cos(0.61 * x - 0.43 * y);
}

} // namespace test
} // namespace Grid
