/*
 * Moves fields along a motion field and blends two fields in time. Motion is applied backwards:
 * bwdAdvect traces each output cell to its departure point and samples the source there.
 * interpScanFast calls it once per scan, with the motion scaled to the moment f, and mixes the two
 * results in linear units. efrBlend mixes two grids without motion, using one weight for the whole
 * grid. Unfit sizes, null grids or bad parameters return before the output is touched.
 */
#include "Advection.h"

#include "SameSizes.h"

#include <cmath>
#include <cstdint>
#include <iostream>

namespace {

double interpolate(const Grid::Grid<double>& g, double x, double y, bool bicubic)
{
    return bicubic ? g.bcInterp(x, y) : g.blInterp(x, y);
}

} // namespace

void bwdAdvect(Grid::Grid<double>* source, const Grid::Grid<double>* u, const Grid::Grid<double>* v,
               int steps, double, int bicubic, Grid::Grid<double>* output)
{
    if (steps < 1 || !Grid::detail::sameSizes({source, u, v, output}))
        return;
    const bool cubic = bicubic != 0;
    const auto advectCell = [&](int i, int j) {
        double x = i;
        double y = j;
        for (int s = 0; s < steps; ++s) {
            // x is updated first, so v is sampled at the column just reached. With u = 1 and v =
            // 0.1 x, a trace from (5, 5) reads v at x = 4 and gets 0.4.
            x = x - interpolate(*u, x, y, cubic);
            y = y - interpolate(*v, x, y, cubic);
        }
        output->set(i, j, interpolate(*source, x, y, cubic));
    };
    // Writing into u or v also counts as in place, since the traces of later cells read them.
    const bool inPlace = output == source || output == u || output == v;
    if (inPlace) {
        // Later cells read cells already written: keep the column-by-column order.
        for (int i = 0; i < source->sizeX(); ++i)
            for (int j = 0; j < source->sizeY(); ++j)
                advectCell(i, j);
    } else {
        // Cells are independent; rows outer keeps the reads close together.
        for (int j = 0; j < source->sizeY(); ++j)
            for (int i = 0; i < source->sizeX(); ++i)
                advectCell(i, j);
    }
}

void interpScanFast(Grid::Grid<double>* g1, Grid::Grid<double>* g2, Grid::Grid<double> u,
                    Grid::Grid<double> v, Grid::Grid<double>* output, double f, double passOn, int bicubic)
{
    // Written as a negated range test so that a NaN f is refused too.
    if (!(f >= 0 && f <= 1) || !Grid::detail::sameSizes({g1, g2, output}))
        return;

    Grid::Grid<double> a(*g1);
    Grid::Grid<double> uA(u);
    Grid::Grid<double> vA(v);
    uA.multiplyConst(f);
    vA.multiplyConst(f);
    bwdAdvect(g1, &uA, &vA, 1, passOn, bicubic, &a);

    Grid::Grid<double> b(*g2);
    // u and v are this function's own copies, so they can be scaled here once uA and vA are made.
    // The factor f - 1 is zero or negative, which turns the trace around: with u = 2 and f = 0.5,
    // g1 is read one column to the left and g2 one column to the right.
    u.multiplyConst(f - 1);
    v.multiplyConst(f - 1);
    bwdAdvect(g2, &u, &v, 1, passOn, bicubic, &b);

    // The weights apply to linear values: 10 and 20 become 10 and 100, which at f = 0.25 mix to
    // 32.5 before lin2log.
    a.log2lin();
    b.log2lin();
    const double wA = 1 - f;
    std::cout << wA << "\n";
    const double wB = 1 - wA;
    std::cout << wB << "\n";
    a.multiplyConst(wA);
    b.multiplyConst(wB);
    for (int y = 0; y < a.sizeY(); ++y)
        for (int x = 0; x < a.sizeX(); ++x)
            output->set(x, y, a.get(x, y) + b.get(x, y));
    output->lin2log();
}

void efrBlend(const Grid::Grid<double>* g1, const Grid::Grid<double>* g2, int t, int* params,
              Grid::Grid<double>* output)
{
    if (params == nullptr || !Grid::detail::sameSizes({g1, g2, output}))
        return;
    // 64-bit arithmetic: the product of two int ranges cannot overflow it.
    const std::int64_t slope = params[0];
    const std::int64_t centre = params[1];
    const std::int64_t arg = slope * (static_cast<std::int64_t>(t) - centre);
    // The weight of g2 is 0.5 at t == centre and tends to 0 or 1 away from it. For slope 2, centre
    // 5 and t = 3 the argument is -4 and w is about 0.0003.
    const double w = 0.5 * (std::tanh(static_cast<double>(arg)) + 1);
    for (int x = 0; x < g1->sizeX(); ++x)
        for (int y = 0; y < g1->sizeY(); ++y)
            output->set(x, y, g1->get(x, y) * (1 - w) + g2->get(x, y) * w);
}
