// Changing a grid's resolution or extent; each function replaces the grid.
#pragma once

#include "Grid"
#include "PellumoApi.h"

// Downsamples by integer factors, spreading every used source cell
// bilinearly over the coarse cells around it with the weight
// 1 / (fx * fy). Nothing happens for a null grid, a factor of 0 or less, or
// a result one cell wide or high.
PELLUMO_API void decimateTriNX(Grid::Grid<double>* grid, int fx, int fy);

// Upsamples by integer factors, bilinear between neighbouring source cells,
// the last source row and column held over their blocks. Nothing happens for
// a null grid, a factor of 0 or less, or a result one cell wide or high or
// too large for an int count.
PELLUMO_API void interpTriNX(Grid::Grid<double>* grid, int fx, int fy);

// Pads with zeros around the centred grid or crops around its centre to
// nx x ny; the extra column or row of an odd difference goes to the end.
// Nothing happens for a null grid, unchanged sizes, a size of 0 or less, or
// sizes too large for an int count.
PELLUMO_API void resizeData(Grid::Grid<double>* grid, int nx, int ny);
