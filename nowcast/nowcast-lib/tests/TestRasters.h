#pragma once
// Small raster builders for the libtarrow tests.

#include <ozk/Grid.h>

#include <boost/multi_array.hpp>

#include <cstdint>

namespace ozk {
namespace test {

using Raster = boost::multi_array<double, 2>;

inline Raster filled(int width, int height, double value)
{
    Raster raster(boost::extents[height][width]);
    std::fill(raster.data(), raster.data() + raster.num_elements(), value);
    return raster;
}

// Sets the rectangle of columns [x0, x0 + w) and rows [y0, y0 + h), clipped.
inline void paint(Raster& raster, int x0, int y0, int w, int h, double value)
{
    const int height = static_cast<int>(raster.shape()[0]);
    const int width = static_cast<int>(raster.shape()[1]);
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
            raster[y][x] = value;
}

// The raster moved by (dx, dy) cells; uncovered cells take `fill`.
inline Raster shifted(const Raster& raster, int dx, int dy, double fill)
{
    const int height = static_cast<int>(raster.shape()[0]);
    const int width = static_cast<int>(raster.shape()[1]);
    Raster out = filled(width, height, fill);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x - dx >= 0 && x - dx < width && y - dy >= 0 && y - dy < height)
                out[y][x] = raster[y - dy][x - dx];
    return out;
}

// Deterministic pseudo-random texture in [low, high).
inline Raster texture(int width, int height, std::uint32_t seed, double low, double high)
{
    Raster raster(boost::extents[height][width]);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < raster.num_elements(); ++i) {
        state = state * 1664525u + 1013904223u;
        raster.data()[i] = low + (high - low) * ((state >> 8) / 16777216.0);
    }
    return raster;
}

inline Grid<int> intGrid(const Raster& raster)
{
    Grid<int> grid(static_cast<int>(raster.shape()[1]), static_cast<int>(raster.shape()[0]));
    for (int i = 0; i < grid.size(); ++i)
        grid.set(i, static_cast<int>(raster.data()[i]));
    return grid;
}

template <typename T>
bool allEqual(const Grid<T>& grid, T value)
{
    for (int i = 0; i < grid.size(); ++i)
        if (grid.get(i) != value)
            return false;
    return true;
}

} // namespace test
} // namespace ozk
