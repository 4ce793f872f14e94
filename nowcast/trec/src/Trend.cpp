/*
 * Writes, for each cell, the box average of b at the position displaced by the motion minus the
 * box average of a at the cell itself.
 */
#include "Trend.h"

#include "Rounding.h"
#include "SameSizes.h"

void gdTrend(Grid::Grid<double>* a, Grid::Grid<double>* b, const Grid::Grid<double>* u,
             const Grid::Grid<double>* v, Grid::Grid<double>* output, int boxWidth)
{
    if (!Grid::detail::sameSizes({a, b, u, v, output}))
        return;
    // Both inputs are changed in place, before the first average is taken.
    a->threshZero(0);
    b->threshZero(0);
    for (int y = 0; y < a->sizeY(); ++y)
        for (int x = 0; x < a->sizeX(); ++x) {
            const int yd = rnd(v->get(x, y) + y);
            // x = 3 with u = 1.6 gives column 5; rnd keeps NaN or huge motion within int.
            const int xd = rnd(u->get(x, y) + x);
            const double later = b->blockAvg(xd, yd, boxWidth);
            output->set(x, y, later - a->blockAvg(x, y, boxWidth));
        }
}
