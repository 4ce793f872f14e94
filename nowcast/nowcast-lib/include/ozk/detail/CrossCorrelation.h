#pragma once
// Global and local cross-correlators of the TREC search, as templates over
// the grid template and the policy described in <ozk/detail/Trec.h>.
// These are the straightforward correlators: every lag walks its overlap.

#include <ozk/detail/Require.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ozk {
namespace detail {

// Raw sums of one lag: n overlap pixels, and the later values above 0
// with their squares and their products with the earlier values.
struct LagSums {
    long long n = 0;
    std::int64_t sy = 0;
    std::int64_t syy = 0;
    std::int64_t sxy = 0;
};

// Parts of the correlation coefficient, each formed one way only so that
// every search path agrees to the last bit.
inline double crossTerm(double n, double sxy, double sx, double sy)
{
    return n * sxy - sx * sy;
}

inline double varianceTerm(double n, double sum, double squares)
{
    return crossTerm(n, squares, sum, sum);
}

inline double coefficientOf(double numerator, double a, double b)
{
    return numerator / std::sqrt(a * b);
}

// Correlation coefficient from the reference statistics and one lag's sums:
// -1 for too little overlap, 0 without variance.
inline double correlationCoefficient(int refN, double refSx, double refSxx, const LagSums& lag,
                                     int minimumOverlap)
{
    if (lag.n < 2 || lag.n < minimumOverlap)
        return -1.0;
    const double sy = static_cast<double>(lag.sy);
    const double a = varianceTerm(refN, refSx, refSxx);
    const double b = varianceTerm(refN, sy, static_cast<double>(lag.syy));
    if (a > 0.0 && b > 0.0)
        return coefficientOf(crossTerm(refN, static_cast<double>(lag.sxy), refSx, sy), a, b);
    return 0.0;
}

// Best lag so far of one search, with the tie rule: a strictly higher
// coefficient wins; one less than kTieReach below the best wins only when
// strictly shorter.
struct LagChoice {
    // How far below the best a coefficient still ties with it.
    static constexpr double kTieReach = 0.00001;
    // The factor by which the bounds of the searches shrink the square of
    // the least coefficient that counts: it dwarfs every rounding error of
    // the terms, so that no bound drops a lag that offer() would take.
    static constexpr double kBoundMargin = 1.0 - 1e-9;

    double best = 0.0;
    int u = 0;
    int v = 0;

    static double length(int dx, int dy)
    {
        return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    }

    // The least coefficient that can still change the choice, given the
    // threshold.
    double least(double threshold) const { return std::max(threshold, best - kTieReach); }

    // True when a lag whose coefficient is numerator / sqrt(ab) surely
    // changes nothing: it lies below both the threshold (above 0) and the
    // reach of the tie rule, by the margin.
    bool cannotChange(double numerator, double ab, double threshold) const
    {
        if (numerator <= 0.0)
            return true;
        const double smallest = least(threshold);
        return numerator * numerator < smallest * smallest * ab * kBoundMargin;
    }

    void offer(double r, int dx, int dy, double d)
    {
        if (r > best) {
            best = r;
            u = dx;
            v = dy;
        } else if (r + kTieReach > best && d < length(u, v)) {
            u = dx;
            v = dy;
        }
    }
};

// Lag table of an X x Y raster: an index space of (2X - 1) x (2Y - 1)
// positions. Lag 0 of the whole raster lies at the centre; lag 0 of the box
// centred at (cx, cy) at (cx + boxOffsetX, cy + boxOffsetY).
struct LagTable {
    int width;
    int height;
    int centreX;
    int centreY;
    int boxOffsetX;
    int boxOffsetY;

    LagTable(int X, int Y)
        : width(2 * X - 1),
          height(2 * Y - 1),
          centreX(X - 1),
          centreY(Y - 1),
          boxOffsetX(X - X / 2 - 1),
          boxOffsetY(Y - Y / 2 - 1)
    { }

    bool contains(int tx, int ty) const { return tx >= 0 && tx < width && ty >= 0 && ty < height; }
};

// Walks the lag table around (tx, ty) within the speed limit in scan order
// (rows ascending, columns ascending) and calls visit(dx, dy, d) for every
// lag inside the speed circle.
template <typename Visit>
void forEachLag(int tx, int ty, int tableW, int tableH, int speedLimit, Visit&& visit)
{
    // The bounds in 64 bits: a speed limit near the int range must not wrap.
    const long long s = speedLimit;
    const int j0 = static_cast<int>(std::max<long long>(0, ty - s));
    const int j1 = static_cast<int>(std::min<long long>(tableH - 1, ty + s));
    const int i0 = static_cast<int>(std::max<long long>(0, tx - s));
    const int i1 = static_cast<int>(std::min<long long>(tableW - 1, tx + s));
    for (int j = j0; j <= j1; ++j) {
        const int dy = j - ty;
        for (int i = i0; i <= i1; ++i) {
            const int dx = i - tx;
            const double d = LagChoice::length(dx, dy);
            if (d > speedLimit) {
                if (dx <= 0)
                    continue;
                break;
            }
            visit(dx, dy, d);
        }
    }
}

template <template <typename> class GridT, typename Policy>
class BasicCrossCorrelator {
public:
    BasicCrossCorrelator(int x_dim, int y_dim)
        : m_size(x_dim * y_dim),
          m_size_x(x_dim),
          m_size_y(y_dim),
          m_lag_table(x_dim, y_dim),
          m_corr_coefficient(0.0)
    {
        if constexpr (Policy::check_preconditions) {
            OZK_REQUIRE(x_dim > 0);
            OZK_REQUIRE(y_dim > 0);
        }
    }
    virtual ~BasicCrossCorrelator() = default;

    virtual double getCorrCoefficient() const { return m_corr_coefficient; }

protected:
    // Lag search around table position (tx, ty); score(dx, dy) gives the
    // coefficient of one lag.
    template <typename Score>
    void searchLags(int tx, int ty, int speedLimit, double threshold, double& u, double& v, Score&& score)
    {
        LagChoice choice;
        forEachLag(tx, ty, m_lag_table.width, m_lag_table.height, speedLimit, [&](int dx, int dy, double d) {
            const double r = score(dx, dy);
            if (r >= threshold)
                choice.offer(r, dx, dy, d);
        });
        m_corr_coefficient = choice.best;
        u = choice.u;
        v = choice.v;
    }

    // Sums of one lag over the reference columns [x0, x1) and rows [y0, y1),
    // already clipped so that every shifted pixel lies inside curr.
    static LagSums lagSums(const GridT<int>& prev, const GridT<int>& curr, int x0, int x1, int y0, int y1,
                           int dx, int dy)
    {
        LagSums sums;
        if (x1 <= x0 || y1 <= y0)
            return sums;
        sums.n = static_cast<long long>(x1 - x0) * (y1 - y0);
        const int width = prev.sizeX();
        const int* const a = prev.getGrid();
        const int* const b = curr.getGrid();
        for (int y = y0; y < y1; ++y) {
            const int* rowA = a + static_cast<std::ptrdiff_t>(y) * width;
            const int* rowB = b + static_cast<std::ptrdiff_t>(y + dy) * width + dx;
            for (int x = x0; x < x1; ++x) {
                const std::int64_t bv = rowB[x];
                if (bv > 0) {
                    sums.sy += bv;
                    sums.syy += bv * bv;
                    sums.sxy += rowA[x] * bv;
                }
            }
        }
        return sums;
    }

    int m_size;
    int m_size_x;
    int m_size_y;
    LagTable m_lag_table;
    double m_corr_coefficient;
};

template <template <typename> class GridT, typename Policy>
class BasicGlobalCrossCorrelator : public BasicCrossCorrelator<GridT, Policy> {
    using Base = BasicCrossCorrelator<GridT, Policy>;

public:
    BasicGlobalCrossCorrelator(int x_dim, int y_dim) : Base(x_dim, y_dim) { }
    ~BasicGlobalCrossCorrelator() override = default;

    void runCorrelationAnalysis(const GridT<int>& prev, const GridT<int>& curr, int speedLimit,
                                int minimumOverlap, double threshold, double& u, double& v)
    {
        this->m_corr_coefficient = 0.0;
        u = 0.0;
        v = 0.0;
        std::int64_t sx = 0;
        std::int64_t sxx = 0;
        const int* const a = prev.getGrid();
        for (int i = 0; i < prev.size(); ++i) {
            const std::int64_t value = a[i];
            sx += value;
            sxx += value * value;
        }
        m_n = prev.size();
        m_sx = static_cast<double>(sx);
        m_sxx = static_cast<double>(sxx);
        scan(prev, curr, speedLimit, minimumOverlap, threshold, u, v);
    }

    void scan(const GridT<int>& prev, const GridT<int>& curr, int speedLimit, int minimumOverlap,
              double threshold, double& u, double& v)
    {
        this->searchLags(this->m_lag_table.centreX, this->m_lag_table.centreY, speedLimit, threshold, u, v,
                         [&](int dx, int dy) { return correlate(prev, curr, dx, dy, minimumOverlap); });
    }

    double correlate(const GridT<int>& prev, const GridT<int>& curr, int dx, int dy, int minimumOverlap) const
    {
        const int X = this->m_size_x;
        const int Y = this->m_size_y;
        const LagSums sums = Base::lagSums(prev, curr, std::max(0, -dx), std::min(X, X - dx),
                                           std::max(0, -dy), std::min(Y, Y - dy), dx, dy);
        return correlationCoefficient(m_n, m_sx, m_sxx, sums, minimumOverlap);
    }

    int referenceCount() const { return m_n; }
    double referenceSum() const { return m_sx; }
    double referenceSquareSum() const { return m_sxx; }

private:
    int m_n = 0;
    double m_sx = 0.0;
    double m_sxx = 0.0;
};

// Reference statistics of one box of the earlier raster, and the gate that
// decides whether the box is searched at all.
struct BoxStatistics {
    int n = 0;
    double sx = 0.0;
    double sxx = 0.0;
    int signal = 0;

    bool passes(int minimumOverlap, int minimumSignal) const
    {
        return n >= minimumOverlap && signal > minimumSignal;
    }
};

template <template <typename> class GridT, typename Policy>
class BasicLocalCrossCorrelator : public BasicCrossCorrelator<GridT, Policy> {
    using Base = BasicCrossCorrelator<GridT, Policy>;

public:
    BasicLocalCrossCorrelator(int x_dim, int y_dim) : Base(x_dim, y_dim) { }
    ~BasicLocalCrossCorrelator() override = default;

    bool runCorrelationAnalysis(const GridT<int>& prev, const GridT<int>& curr, int cx, int cy, int halfBox,
                                int speedLimit, int minimumOverlap, double signalThreshold, int minimumSignal,
                                double threshold, double& u, double& v)
    {
        this->m_corr_coefficient = 0.0;
        u = 0.0;
        v = 0.0;
        const BoxStatistics box = boxStatistics(prev, cx, cy, halfBox, signalThreshold);
        m_n = box.n;
        m_sx = box.sx;
        m_sxx = box.sxx;
        if (!box.passes(minimumOverlap, minimumSignal))
            return false;
        scan(prev, curr, cx + this->m_lag_table.boxOffsetX, cy + this->m_lag_table.boxOffsetY, halfBox,
             speedLimit, minimumOverlap, threshold, u, v);
        return this->m_corr_coefficient != 0.0;
    }

    void scan(const GridT<int>& prev, const GridT<int>& curr, int tableCx, int tableCy, int halfBox,
              int speedLimit, int minimumOverlap, double threshold, double& u, double& v)
    {
        const int cx = tableCx - this->m_lag_table.boxOffsetX;
        const int cy = tableCy - this->m_lag_table.boxOffsetY;
        this->searchLags(tableCx, tableCy, speedLimit, threshold, u, v, [&](int dx, int dy) {
            return correlate(prev, curr, cx, cy, dx, dy, halfBox, minimumOverlap);
        });
    }

    double correlate(const GridT<int>& prev, const GridT<int>& curr, int cx, int cy, int dx, int dy,
                     int halfBox, int minimumOverlap) const
    {
        const int X = this->m_size_x;
        const int Y = this->m_size_y;
        const int x0 = std::max({cx - halfBox, 0, -dx});
        const int x1 = std::min({cx + halfBox, X, X - dx});
        const int y0 = std::max({cy - halfBox, 0, -dy});
        const int y1 = std::min({cy + halfBox, Y, Y - dy});
        const LagSums sums = Base::lagSums(prev, curr, x0, x1, y0, y1, dx, dy);
        return correlationCoefficient(m_n, m_sx, m_sxx, sums, minimumOverlap);
    }

    // Statistics of the box centred at (cx, cy), clipped to the raster.
    static BoxStatistics boxStatistics(const GridT<int>& prev, int cx, int cy, int halfBox,
                                       double signalThreshold)
    {
        const int X = prev.sizeX();
        const int x0 = std::max(0, cx - halfBox);
        const int x1 = std::min(X, cx + halfBox);
        const int y0 = std::max(0, cy - halfBox);
        const int y1 = std::min(prev.sizeY(), cy + halfBox);
        std::int64_t sx = 0;
        std::int64_t sxx = 0;
        BoxStatistics box;
        const int* const a = prev.getGrid();
        for (int y = y0; y < y1; ++y) {
            const int* row = a + static_cast<std::ptrdiff_t>(y) * X;
            for (int x = x0; x < x1; ++x) {
                const std::int64_t value = row[x];
                ++box.n;
                sx += value;
                sxx += value * value;
                if (static_cast<double>(row[x]) >= signalThreshold)
                    ++box.signal;
            }
        }
        box.sx = static_cast<double>(sx);
        box.sxx = static_cast<double>(sxx);
        return box;
    }

private:
    int m_n = 0;
    double m_sx = 0.0;
    double m_sxx = 0.0;
};

} // namespace detail
} // namespace ozk
