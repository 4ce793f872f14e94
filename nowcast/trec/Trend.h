// Growth-and-decay trend of reflectivity along a motion field.
#pragma once

#include "Grid"
#include "PellumoApi.h"

// output(x, y) = block mean of b around the cell that (x, y) moves to along
// (u, v) minus the block mean of a around (x, y); negative elements of a and
// b are set to 0 first. The box width is adjusted as Grid::blockAvg does in a
// local copy. Nothing happens unless all five grids exist and have the same
// sizes.
PELLUMO_API void gdTrend(Grid::Grid<double>* a, Grid::Grid<double>* b, const Grid::Grid<double>* u,
                         const Grid::Grid<double>* v, Grid::Grid<double>* output, int boxWidth);
