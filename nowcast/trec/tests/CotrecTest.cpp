/*
 * Tests the divergence correction of cotrec in several ways: fields it must not alter, a small
 * field compared with a direct solution of the same equations, and a divergent field whose
 * divergence must fall. runCotrec builds the inputs from two functions, calls cotrec and hands
 * back both outputs, checking on the way that the inputs were not modified. The last test calls
 * cotrec directly, since it needs null and mismatched grids.
 */
#include "Cotrec.h"

#include "GridFixtures.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using Grid::test::constGrid;
using Grid::test::makeGrid;
using Grid::test::sameGrid;

namespace {

using Field = std::function<double(int, int)>;

// Holds both output components of one cotrec call.
struct Corrected {
    Grid::Grid<double> u;
    Grid::Grid<double> v;
};

// The outputs start at 99, a value the tested fields do not produce, so a cell that cotrec fails
// to write is noticed.
Corrected runCotrec(int nx, int ny, const Field& fu, const Field& fv)
{
    Grid::Grid<double> u = makeGrid(nx, ny, fu);
    Grid::Grid<double> v = makeGrid(nx, ny, fv);
    const Grid::Grid<double> uIn(u);
    const Grid::Grid<double> vIn(v);
    Corrected out{constGrid(nx, ny, 99.0), constGrid(nx, ny, 99.0)};
    cotrec(&u, &v, &out.u, &out.v);
    EXPECT_TRUE(sameGrid(u, uIn));
    EXPECT_TRUE(sameGrid(v, vIn));
    return out;
}

TEST(Cotrec, FieldsWithoutDivergencePassUnchanged)
{
    struct Case {
        const char* name;
        int nx, ny;
        Field u, v;
    };
    // In the first four cases the right-hand side is 0, so q stays 0, and the 1/4, 1/2, 1/4
    // smoothing has no effect because u is constant along x and v along y. The last three grids
    // consist of border cells alone, which are copied whatever their divergence.
    const Case cases[] = {
        {"zero", 12, 9, [](int, int) { return 0.0; }, [](int, int) { return 0.0; }},
        {"uniform", 12, 9, [](int, int) { return 2.5; }, [](int, int) { return -1.75; }},
        {"uniform tall", 3, 17, [](int, int) { return -4.0; }, [](int, int) { return 0.5; }},
        // Solid rotation about the centre: U depends on y only, V on x only.
        {"rotation", 15, 11, [](int, int y) { return -(y - 5.0); }, [](int x, int) { return x - 7.0; }},
        {"one column", 1, 8, [](int, int y) { return y * y; }, [](int, int y) { return 3.0 - y; }},
        {"one row", 8, 1, [](int x, int) { return x * 0.5; }, [](int x, int) { return 1.0 * x * x; }},
        {"two by two", 2, 2, [](int x, int y) { return x + 3.0 * y; }, [](int x, int y) { return x * y; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corrected out = runCotrec(c.nx, c.ny, c.u, c.v);
        EXPECT_TRUE(sameGrid(out.u, makeGrid(c.nx, c.ny, c.u)));
        EXPECT_TRUE(sameGrid(out.v, makeGrid(c.nx, c.ny, c.v)));
    }
}

// Solves the five-point Poisson problem with zero boundary directly by
// Gaussian elimination: the reference for the relaxation.
std::vector<double> solvePoisson(int nx, int ny, const Grid::Grid<double>& rhs)
{
    // One unknown per cell, numbered x + nx * y. Each matrix row has an extra last column for the
    // right-hand side.
    const int n = nx * ny;
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const int row = x + nx * y;
            a[row][row] = -4.0;
            // Neighbours outside the grid have the value 0, so their terms are simply left out.
            if (x > 0)
                a[row][row - 1] = 1.0;
            if (x < nx - 1)
                a[row][row + 1] = 1.0;
            if (y > 0)
                a[row][row - nx] = 1.0;
            if (y < ny - 1)
                a[row][row + nx] = 1.0;
            a[row][n] = rhs.get(x, y);
        }
    // Eliminates each column above and below the pivot, so the matrix ends up diagonal and every
    // unknown follows from one division. Rows are swapped to bring up the largest pivot.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        std::swap(a[col], a[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            // The factor must be taken before the inner loop, whose first step overwrites
            // a[r][col].
            const double f = a[r][col] / a[col][col];
            for (int k = col; k <= n; ++k)
                a[r][k] -= f * a[col][k];
        }
    }
    std::vector<double> p(n);
    for (int i = 0; i < n; ++i)
        p[i] = a[i][n] / a[i][i];
    return p;
}

TEST(Cotrec, SmallFieldMatchesDirectSolution)
{
    // Unequal sizes expose swapped axes, and 30 unknowns keep the elimination cheap.
    const int nx = 6;
    const int ny = 5;
    // The spike of 4 at (2, 3) adds strong local divergence to an otherwise smooth field.
    const Field fu = [](int x, int y) { return 0.3 * x * x - 0.7 * y + (x == 2 && y == 3 ? 4.0 : 0.0); };
    const Field fv = [](int x, int y) { return std::sin(0.9 * x) + 0.2 * y * y; };
    const Grid::Grid<double> u = makeGrid(nx, ny, fu);
    const Grid::Grid<double> v = makeGrid(nx, ny, fv);

    // Minus the divergence, a missing neighbour replaced by the cell itself.
    auto clampX = [&](int x) { return x < 0 ? 0 : x >= nx ? nx - 1 : x; };
    auto clampY = [&](int y) { return y < 0 ? 0 : y >= ny ? ny - 1 : y; };
    // Gives the same values as divergenceTerm by another route: at x = 0 the clamped index makes
    // the difference u(1) - u(0).
    const Grid::Grid<double> rhs = makeGrid(nx, ny, [&](int x, int y) {
        return -((u.get(clampX(x + 1), y) - u.get(clampX(x - 1), y)) +
                 (v.get(x, clampY(y + 1)) - v.get(x, clampY(y - 1))));
    });
    const std::vector<double> p = solvePoisson(nx, ny, rhs);
    // Mirrors the border treatment in cotrec: p itself need not be 0 on the border cells, but the
    // correction uses 0 there.
    auto q = [&](int x, int y) {
        const bool border = x == 0 || y == 0 || x == nx - 1 || y == ny - 1;
        return border ? 0.0 : p[x + nx * y];
    };

    const Corrected out = runCotrec(nx, ny, fu, fv);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const bool border = x == 0 || y == 0 || x == nx - 1 || y == ny - 1;
            const double eu = border ? u.get(x, y)
                                     : 0.25 * u.get(x - 1, y) + 0.5 * u.get(x, y) + 0.25 * u.get(x + 1, y) +
                    0.25 * (q(x + 1, y) - q(x - 1, y));
            const double ev = border ? v.get(x, y)
                                     : 0.25 * v.get(x, y - 1) + 0.5 * v.get(x, y) + 0.25 * v.get(x, y + 1) +
                    0.25 * (q(x, y + 1) - q(x, y - 1));
            // The relaxation stops once the squared residuals sum to less than 1e-8, so close
            // agreement is expected, not equality.
            EXPECT_NEAR(out.u.get(x, y), eu, 1e-4) << x << "," << y;
            EXPECT_NEAR(out.v.get(x, y), ev, 1e-4) << x << "," << y;
        }
    // The correction is not trivial on this field.
    EXPECT_GT(std::fabs(q(2, 2)), 0.1);
}

// Sums the squared central-difference divergence. Staying two cells away from the edge ensures
// that the differences read only cells cotrec has corrected, not the border cells it copies.
double interiorDivergence(const Grid::Grid<double>& u, const Grid::Grid<double>& v)
{
    double sum = 0.0;
    for (int y = 2; y < u.sizeY() - 2; ++y)
        for (int x = 2; x < u.sizeX() - 2; ++x) {
            const double d = (u.get(x + 1, y) - u.get(x - 1, y)) + (v.get(x, y + 1) - v.get(x, y - 1));
            sum += d * d;
        }
    return sum;
}

TEST(Cotrec, DivergentFieldLosesDivergence)
{
    // For u = x each difference is 2, so the 16 by 16 inner cells start with a sum of 256 * 4 =
    // 1024.
    const Field fu = [](int x, int) { return 1.0 * x; };
    const Field zero = [](int, int) { return 0.0; };
    const Corrected out = runCotrec(20, 20, fu, zero);
    const Grid::Grid<double> u = makeGrid(20, 20, fu);
    const Grid::Grid<double> v = makeGrid(20, 20, zero);
    // The correction reduces divergence without removing it entirely, so the test asks for a drop
    // of more than a quarter, here to below 768.
    EXPECT_LT(interiorDivergence(out.u, out.v), 0.75 * interiorDivergence(u, v));
}

TEST(Cotrec, UnfitArgumentsChangeNothing)
{
    Grid::Grid<double> u = constGrid(6, 5, 1.0);
    Grid::Grid<double> v = makeGrid(6, 5, [](int x, int) { return 1.0 * x; });
    Grid::Grid<double> narrowV = constGrid(5, 5, 1.0);
    // The three outputs hold different values, so a write to the wrong grid can be told apart.
    Grid::Grid<double> uOut = constGrid(6, 5, 7.0);
    Grid::Grid<double> vOut = constGrid(6, 5, 8.0);
    Grid::Grid<double> smallOut = constGrid(2, 2, 9.0);
    struct Case {
        const char* name;
        Grid::Grid<double>*u, *v, *uOut, *vOut;
    };
    // Each case spoils one of the four grids, by its sizes or by a null pointer, and keeps the
    // other three valid.
    const Case cases[] = {
        {"v of other sizes", &u, &narrowV, &uOut, &vOut},
        {"uOut of other sizes", &u, &v, &smallOut, &vOut},
        {"vOut of other sizes", &u, &v, &uOut, &smallOut},
        {"null u", nullptr, &v, &uOut, &vOut},
        {"null v", &u, nullptr, &uOut, &vOut},
        {"null uOut", &u, &v, nullptr, &vOut},
        {"null vOut", &u, &v, &uOut, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cotrec(c.u, c.v, c.uOut, c.vOut);
        // All three outputs are compared after every case, including those that the case did not
        // pass.
        EXPECT_TRUE(sameGrid(uOut, constGrid(6, 5, 7.0)));
        EXPECT_TRUE(sameGrid(vOut, constGrid(6, 5, 8.0)));
        EXPECT_TRUE(sameGrid(smallOut, constGrid(2, 2, 9.0)));
    }
}

} // namespace
