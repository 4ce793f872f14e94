/*
 * Changes the size of a grid in place: by whole factors down or up with linear weights, or by
 * cropping and padding around the centre. Each function copies the grid, resizes it and fills it
 * from the copy, because the old cells are needed after the resize. Unfit factors or sizes return
 * before that point and keep the data.
 */
#include "Resampling.h"

#include <climits>
#include <cstdint>

namespace {

// Tests that x * y fits an int by dividing, which cannot overflow; y > 0 is checked first to keep
// the division valid. For y = 2 the largest x is 1073741823.
bool fitsIntCount(std::int64_t x, std::int64_t y)
{
    return x > 0 && y > 0 && x <= INT_MAX / y;
}

} // namespace

void decimateTriNX(Grid::Grid<double>* grid, int fx, int fy)
{
    if (fx <= 0 || fy <= 0 || grid == nullptr)
        return;
    const Grid::Grid<double> source(*grid);
    // Whole blocks only: 10 columns with fx = 3 give 3 columns, and source column 9 is not read.
    const int nx = source.sizeX() / fx;
    const int ny = source.sizeY() / fy;
    if (nx <= 1 || ny <= 1)
        return;

    grid->resize(nx, ny);
    // The loop accumulates with add, so the cells must start at 0.
    grid->zero();
    const double w = 1.0 / (static_cast<double>(fx) * fy);
    for (int i = 0; i < ny * fy; ++i) {
        const int r0 = i / fy;
        // In the last row r1 falls back to r0, so the share meant for a next row stays in the
        // grid.
        const int r1 = r0 + 1 < ny - 1 ? r0 + 1 : ny - 1;
        const double ty = static_cast<double>(i % fy) / fy;
        for (int j = 0; j < nx * fx; ++j) {
            const int c0 = j / fx;
            const int c1 = c0 + 1 < nx - 1 ? c0 + 1 : nx - 1;
            const double tx = static_cast<double>(j % fx) / fx;
            const double s = w * source.get(j, i);
            // The four weights sum to 1, so each source value is split without loss. With fy = 4,
            // row 6 gives half to row 1 and half to row 2.
            grid->add(c0, r0, (1 - ty) * (1 - tx) * s);
            grid->add(c0, r1, (1 - tx) * s * ty);
            grid->add(c1, r0, (1 - ty) * s * tx);
            grid->add(c1, r1, s * tx * ty);
        }
    }
}

void interpTriNX(Grid::Grid<double>* grid, int fx, int fy)
{
    if (fx <= 0 || fy <= 0 || grid == nullptr)
        return;
    const Grid::Grid<double> source(*grid);
    const int sx = source.sizeX();
    const int sy = source.sizeY();
    // Widened before multiplying, so the product is exact when fitsIntCount judges it.
    const std::int64_t wide = static_cast<std::int64_t>(sx) * fx;
    const std::int64_t high = static_cast<std::int64_t>(sy) * fy;
    if (wide <= 1 || high <= 1 || !fitsIntCount(wide, high))
        return;

    const int nx = static_cast<int>(wide);
    const int ny = static_cast<int>(high);
    grid->resize(nx, ny);
    for (int i = 0; i < ny; ++i) {
        const int r0 = i / fy;
        const int r1 = r0 + 1 < sy - 1 ? r0 + 1 : sy - 1;
        const double ty = static_cast<double>(i % fy) / fy;
        for (int j = 0; j < nx; ++j) {
            const int c0 = j / fx;
            const int c1 = c0 + 1 < sx - 1 ? c0 + 1 : sx - 1;
            const double tx = static_cast<double>(j % fx) / fx;
            // Where j and i are multiples of the factors the source value is kept. With fx = 2,
            // column 3 lies halfway between source columns 1 and 2; past the last source column
            // its value is repeated.
            grid->set(j, i,
                      source.get(c0, r0) * (1 - tx) * (1 - ty) + (1 - tx) * source.get(c0, r1) * ty +
                          (1 - ty) * source.get(c1, r0) * tx + source.get(c1, r1) * tx * ty);
        }
    }
}

void resizeData(Grid::Grid<double>* grid, int nx, int ny)
{
    if (grid == nullptr || !fitsIntCount(nx, ny))
        return;
    const int ox = grid->sizeX();
    const int oy = grid->sizeY();
    if (nx == ox && ny == oy)
        return;
    // Division truncates towards zero: growing from 4 to 7 columns puts one zero column on the
    // left and two on the right, and shrinking from 7 to 4 keeps columns 1 to 4.
    const int hx = (nx - ox) / 2;
    const int hy = (ny - oy) / 2;
    const Grid::Grid<double> source(*grid);
    grid->resize(nx, ny);
    grid->zero();
    for (int j = 0; j < ny; ++j) {
        const int sj = j - hy;
        if (sj < 0 || sj >= oy)
            continue;
        for (int i = 0; i < nx; ++i) {
            const int si = i - hx;
            if (si >= 0 && si < ox)
                grid->set(i, j, source.get(si, sj));
        }
    }
}
