// Small grids for the tests, filled from a function of (x, y).
#pragma once

#include "Grid"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace Grid {
namespace test {

inline Grid<double> makeGrid(int nx, int ny, const std::function<double(int, int)>& f)
{
    Grid<double> g(nx, ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            g.set(x, y, f(x, y));
    return g;
}

inline Grid<double> constGrid(int nx, int ny, double value)
{
    return makeGrid(nx, ny, [value](int, int) { return value; });
}

// One row holding the values in order.
inline Grid<double> row(std::initializer_list<double> values)
{
    Grid<double> g(static_cast<int>(values.size()), 1);
    int i = 0;
    for (double v : values)
        g.set(i++, v);
    return g;
}

// Same sizes and bit-for-bit the same elements (NaN equal to NaN).
inline ::testing::AssertionResult sameGrid(const Grid<double>& a, const Grid<double>& b)
{
    if (a.sizeX() != b.sizeX() || a.sizeY() != b.sizeY())
        return ::testing::AssertionFailure()
            << "sizes " << a.sizeX() << "x" << a.sizeY() << " vs " << b.sizeX() << "x" << b.sizeY();
    for (int i = 0; i < a.size(); ++i) {
        const double p = a.get(i);
        const double q = b.get(i);
        if (!(p == q || (p != p && q != q)))
            return ::testing::AssertionFailure() << "element " << i << ": " << p << " vs " << q;
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
} // namespace Grid
