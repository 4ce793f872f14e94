#include "Filters.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Running mean of one line of count values, stride apart, with half-width h:
// the window is shortened at both ends and a running sum serves the middle.
void runningMean(const double* in, double* out, int count, int stride, int h)
{
    const int width = 2 * h + 1;
    double sum = 0.0;
    for (int j = 0; j <= h; ++j) {
        sum = 0.0;
        for (int k = 0; k <= j + h; ++k)
            sum += in[k * stride];
        out[j * stride] = sum / (j + h + 1);
    }
    for (int j = h + 1; j < count - h; ++j) {
        sum += in[(j + h) * stride];
        sum -= in[(j - h - 1) * stride];
        out[j * stride] = sum / width;
    }
    for (int j = count - h; j < count; ++j) {
        double tail = 0.0;
        for (int k = j - h; k < count; ++k)
            tail += in[k * stride];
        out[j * stride] = tail / (count - j + h);
    }
}

} // namespace

void maFilt(Grid::Grid<double>* grid, int width)
{
    if (grid == nullptr || width <= 1)
        return;
    if (width % 2 == 0)
        ++width;
    const int h = (width - 1) / 2;
    const int nx = grid->sizeX();
    const int ny = grid->sizeY();
    if (nx < width || ny < width)
        return;

    Grid::Grid<double> work(*grid);
    for (int x = 0; x < nx; ++x)
        runningMean(grid->getGrid() + x, work.getGrid() + x, ny, nx, h);
    for (int y = 0; y < ny; ++y)
        runningMean(work.getGrid() + nx * y, grid->getGrid() + nx * y, nx, 1, h);
    grid->threshAbsZero(1e-12);
}

void mdFilt(Grid::Grid<double>* grid, int radius)
{
    if (grid == nullptr)
        return;
    Grid::Grid<double> copy(*grid);
    copy.nanZero();

    const std::int64_t r = radius;
    const std::int64_t nx = grid->sizeX();
    const std::int64_t ny = grid->sizeY();
    // The window holds n = (2r + 1)^2 values: the cells it covers and a zero
    // for every cell the border clips off. Only the covered cells are stored;
    // the zeros are accounted for when the rank is looked up. |2r + 1| < 2^32,
    // so n fits 64 unsigned bits.
    const std::uint64_t side = static_cast<std::uint64_t>(r >= 0 ? 2 * r + 1 : -(2 * r + 1));
    const std::uint64_t n = side * side;
    const std::uint64_t m = (n - 1) / 2;
    const std::int64_t span = r >= 0 ? 2 * r + 1 : 0;
    std::vector<double> window;
    window.reserve(static_cast<std::size_t>(std::min(span, nx) * std::min(span, ny)));
    for (std::int64_t x = 0; x < nx; ++x)
        for (std::int64_t y = 0; y < ny; ++y) {
            window.clear();
            std::uint64_t negatives = 0;
            for (std::int64_t cx = std::max<std::int64_t>(0, x - r); cx <= std::min(nx - 1, x + r); ++cx)
                for (std::int64_t cy = std::max<std::int64_t>(0, y - r); cy <= std::min(ny - 1, y + r);
                     ++cy) {
                    const double value = copy.get(static_cast<int>(cx), static_cast<int>(cy));
                    window.push_back(value);
                    if (value < 0)
                        ++negatives;
                }
            const std::uint64_t zeros = n - window.size();
            double median = 0.0;
            // Ascending order: the negatives, then the zeros, then the rest.
            if (m < negatives || m >= negatives + zeros) {
                const std::uint64_t rank = m < negatives ? m : m - zeros;
                std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(rank),
                                 window.end());
                median = window[static_cast<std::size_t>(rank)];
            }
            grid->set(static_cast<int>(x), static_cast<int>(y), median);
        }
}
