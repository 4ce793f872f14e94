// Integer rounding helpers.
#pragma once

#include "PellumoApi.h"

// Rounds half away from zero. NaN gives 0; values beyond the int range
// saturate at its ends.
PELLUMO_API int rnd(double x);

// rnd(a * n^b); 0 when n < 0, a < 0, b > 1 or a or b is NaN.
PELLUMO_API int powerLawSmoothingFactor(int n, double a, double b);
