// Moving and blending reflectivity grids in time.
#pragma once

#include "Grid"
#include "PellumoApi.h"

// Semi-Lagrangian backward advection of source along (u, v), displacements
// in cells per step: each output cell takes the source interpolated (bicubic
// when bicubic is non-zero, else bilinear) at its departure point after the
// given number of steps. The double argument is not read. Nothing happens
// unless all four grids exist and have the same sizes and steps >= 1.
PELLUMO_API void bwdAdvect(Grid::Grid<double>* source, const Grid::Grid<double>* u,
                           const Grid::Grid<double>* v, int steps, double, int bicubic,
                           Grid::Grid<double>* output);

// The field at fraction f of the interval between scans g1 and g2: g1
// advected forward by f of the motion and g2 back by 1 - f, mixed in linear
// units with the weights 1 - f and f (both written to standard output) and
// converted back to decibels. passOn is handed to bwdAdvect. Nothing happens
// unless 0 <= f <= 1, g1, g2 and the output exist and have the same sizes.
PELLUMO_API void interpScanFast(Grid::Grid<double>* g1, Grid::Grid<double>* g2, Grid::Grid<double> u,
                                Grid::Grid<double> v, Grid::Grid<double>* output, double f, double passOn,
                                int bicubic);

// output = g1 * (1 - w) + g2 * w with w = (tanh(slope * (t - centre)) + 1) / 2,
// params holding slope and centre. Nothing happens unless g1, g2, params and
// the output exist and the grids have the same sizes.
PELLUMO_API void efrBlend(const Grid::Grid<double>* g1, const Grid::Grid<double>* g2, int t, int* params,
                          Grid::Grid<double>* output);
