// Smoothing filters applied in place.
#pragma once

#include "Grid"
#include "PellumoApi.h"

// Separable running mean over a window of the given width (an even width is
// raised by 1), the window shortened at the borders; magnitudes below 1e-12
// become 0 afterwards. Nothing happens for a null grid, a width of 1 or less,
// or a grid with fewer columns or rows than the width.
PELLUMO_API void maFilt(Grid::Grid<double>* grid, int width);

// Median over the (2 radius + 1)^2 window around each cell, NaN counted as 0
// and the cells a border clips off counted as 0. A negative radius makes every
// value 0. Nothing happens for a null grid.
PELLUMO_API void mdFilt(Grid::Grid<double>* grid, int radius);
