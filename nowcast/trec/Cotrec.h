// COTREC correction of a motion vector field.
#pragma once

#include "Grid"
#include "PellumoApi.h"

// Removes the divergent part of the field (u, v) by solving a Poisson
// equation for a potential with red-black successive over-relaxation, adds
// the potential's gradient back and smooths each component along its own
// axis into (uOut, vOut). The border cells keep the input. Nothing happens
// unless all four grids exist and have the same sizes.
PELLUMO_API void cotrec(Grid::Grid<double>* u, Grid::Grid<double>* v, Grid::Grid<double>* uOut,
                        Grid::Grid<double>* vOut);
