/*
 * Combines two grids of equal sizes cell by cell, reading the first and changing the second; null
 * or unequal grids are left alone.
 */
#include "GridCombine.h"

#include "SameSizes.h"

void addGrid(Grid::Grid<double>* a, Grid::Grid<double>* b)
{
    if (!Grid::detail::sameSizes({a, b}))
        return;
    for (int x = 0; x < a->sizeX(); ++x)
        for (int y = 0; y < a->sizeY(); ++y)
            b->add(x, y, a->get(x, y));
}

void assignVal(Grid::Grid<double>* a, Grid::Grid<double>* b, double value)
{
    if (!Grid::detail::sameSizes({a, b}))
        return;
    // The comparison is exact, so a NaN value matches no cell.
    for (int i = 0; i < a->size(); ++i)
        if (a->get(i) == value)
            b->set(i, value);
}
