/*
 * Rounds doubles to int, turning NaN into 0 and limiting values beyond the int range, and applies
 * this to a power law.
 */
#include "Rounding.h"

#include <climits>
#include <cmath>

int rnd(double x)
{
    if (std::isnan(x))
        return 0;
    // Halves go away from zero: 2.5 gives 3, -2.5 gives -3.
    const double r = x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(r);
}

int powerLawSmoothingFactor(int n, double a, double b)
{
    // The negated comparisons refuse NaN as well.
    if (n < 0 || !(a >= 0) || !(b <= 1))
        return 0;
    return rnd(a * std::pow(static_cast<double>(n), b));
}
