// Element-wise combination of two grids of equal sizes.
#pragma once

#include "Grid"
#include "PellumoApi.h"

// b becomes b + a; nothing happens unless both exist and have the same sizes.
PELLUMO_API void addGrid(Grid::Grid<double>* a, Grid::Grid<double>* b);

// Every element of b whose element in a equals value is set to value;
// nothing happens unless both exist and have the same sizes.
PELLUMO_API void assignVal(Grid::Grid<double>* a, Grid::Grid<double>* b, double value);
