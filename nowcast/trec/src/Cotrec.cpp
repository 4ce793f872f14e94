/*
 * Corrects a motion field so that its divergence shrinks. cotrec takes the right-hand side from
 * divergenceTerm, lets relax solve the Poisson equation on a grid padded by one ring, and copies
 * the solution into q with its border set to 0. Each interior output is then a smoothed input
 * component plus a central difference of q, while border cells are copied unchanged. Grids that
 * are null or differ in size leave the outputs as they were.
 */
#include "Cotrec.h"

#include "SameSizes.h"

#include <cmath>

namespace {

// This cap also ends the loop when the field holds NaN, because the residual sum then never
// compares below the bound.
const int kMaxSweeps = 10000;
const double kResidualBound = 1e-8;

// Right-hand side of the Poisson equation: minus the central-difference
// divergence, the cell itself standing in for a missing neighbour.
Grid::Grid<double> divergenceTerm(const Grid::Grid<double>& u, const Grid::Grid<double>& v)
{
    const int nx = u.sizeX();
    const int ny = u.sizeY();
    Grid::Grid<double> d(nx, ny);
    d.zero();
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            if (y > 0)
                d.add(x, y, -v.get(x, y - 1) / 2);
            if (y < ny - 1)
                d.add(x, y, v.get(x, y + 1) / 2);
            if (x > 0)
                d.add(x, y, -u.get(x - 1, y) / 2);
            if (x < nx - 1)
                d.add(x, y, u.get(x + 1, y) / 2);
            // The border terms complete the half differences: for uniform u = 2.5 at x = 0, the
            // right neighbour adds 1.25 and this part takes 1.25 away, leaving 0.
            if (y == 0)
                d.add(x, y, -v.get(x, 0) / 2);
            if (y == ny - 1)
                d.add(x, y, v.get(x, ny - 1) / 2);
            if (x == 0)
                d.add(x, y, -u.get(0, y) / 2);
            if (x == nx - 1)
                d.add(x, y, u.get(nx - 1, y) / 2);
        }
    // Turns the halved differences into minus the full ones: for u = x an interior cell holds 1
    // here and becomes -2.
    d.multiplyConst(-2.0);
    return d;
}

// Solves the Poisson equation on the interior of p (sizes (nx + 2) x (ny + 2),
// outer ring held at 0) by red-black over-relaxation with Chebyshev
// acceleration of the relaxation factor.
void relax(const Grid::Grid<double>& d, Grid::Grid<double>& p)
{
    const int nx = d.sizeX();
    const int ny = d.sizeY();
    const int stride = p.sizeX();
    const double pi = 3.14159;
    // Spectral radius of the Jacobi iteration on an nx by ny interior; the relaxation factor below
    // is derived from it.
    const double rho = (std::cos(pi / (nx + 1)) + std::cos(pi / (ny + 1))) / 2;
    const double rho2 = rho * rho;
    const double* rhs = d.getGrid();
    double* cell = p.getGrid();
    double omega = 1.0;
    for (int k = 0; k < kMaxSweeps; ++k) {
        double s = 0.0;
        for (int l = 0; l < 2; ++l) {
            // The start column alternates from row to row, so one half-sweep touches cells of one
            // colour. Their four neighbours have the other colour, so the update can be done in
            // place.
            int parity = l;
            for (int m = 1; m <= ny; ++m) {
                double* row = cell + stride * m;
                // d has no outer ring, so cell (n, m) of p belongs to cell (n - 1, m - 1) of d.
                const double* rhsRow = rhs + nx * (m - 1);
                for (int n = parity + 1; n <= nx; n += 2) {
                    const double lap =
                        row[n + 1] + row[n - 1] + row[n + stride] + row[n - stride] - 4 * row[n];
                    const double r = rhsRow[n - 1] - lap;
                    // With omega = 1 this sets the cell to (sum of neighbours - rhs) / 4, which
                    // solves its equation exactly; a larger omega overshoots to converge faster.
                    row[n] = row[n] - 0.25 * omega * r;
                    s = s + r * r;
                }
                parity = (parity + 1) % 2;
                // omega is 1 for the first row, then 1 / (1 - rho2 / 2) for the rest of the first
                // half-sweep. From the second half-sweep on, each row derives the next value from
                // the last.
                if (k == 0 && l == 0)
                    omega = 1 / (1 - rho2 / 2);
                else
                    omega = 1 / (1 - rho2 * omega / 4);
            }
        }
        // s adds the squared residuals of both colours, each taken just before its cell was
        // updated.
        if (s < kResidualBound)
            break;
    }
}

} // namespace

void cotrec(Grid::Grid<double>* u, Grid::Grid<double>* v, Grid::Grid<double>* uOut, Grid::Grid<double>* vOut)
{
    if (!Grid::detail::sameSizes({u, v, uOut, vOut}))
        return;
    const int nx = u->sizeX();
    const int ny = u->sizeY();

    const Grid::Grid<double> d = divergenceTerm(*u, *v);
    // The extra ring gives the outermost cells neighbours to read, so relax needs no bounds tests.
    Grid::Grid<double> p(nx + 2, ny + 2);
    p.zero();
    relax(d, p);

    Grid::Grid<double> q(nx, ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            q.set(x, y, p.get(x + 1, y + 1));
    // The solution is generally not 0 on these cells, but the correction of their inner neighbours
    // must see 0 there.
    for (int x = 0; x < nx; ++x) {
        q.set(x, 0, 0.0);
        q.set(x, ny - 1, 0.0);
    }
    for (int y = 0; y < ny; ++y) {
        q.set(0, y, 0.0);
        q.set(nx - 1, y, 0.0);
    }

    // The outputs are cleared before u and v are read below, so they must be separate grids from
    // the inputs.
    uOut->zero();
    vOut->zero();
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            if (x == 0 || x == nx - 1 || y == 0 || y == ny - 1) {
                uOut->set(x, y, u->get(x, y));
                vOut->set(x, y, v->get(x, y));
                continue;
            }
            // Weights 1/4, 1/2, 1/4 along the component's own direction keep a linear run: 1, 2, 3
            // gives 2 when q is 0.
            double vc = 0.5 * v->get(x, y);
            vc += 0.25 * (v->get(x, y - 1) - q.get(x, y - 1));
            vc += 0.25 * (v->get(x, y + 1) + q.get(x, y + 1));
            vOut->set(x, y, vc);
            double uc = 0.5 * u->get(x, y);
            uc += 0.25 * (u->get(x - 1, y) - q.get(x - 1, y));
            uc += 0.25 * (u->get(x + 1, y) + q.get(x + 1, y));
            uOut->set(x, y, uc);
        }
}
