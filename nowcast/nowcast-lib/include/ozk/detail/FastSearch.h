#pragma once
// Fast TREC searches that give the same vectors as the straightforward
// correlators to the last bit. All sums are exact 64-bit integer sums:
// - the later raster's sums per lag come from summed-area tables, read once
//   per whole box position where the shifted box lies inside the raster;
// - the local search gates every box before any lag, then walks the lags
//   in scan order once per chunk of lattice rows, taking each box's
//   cross products from a summed-area table of that lag's products;
// - chunks of lattice rows (local) and lags (global) are shared out over
//   worker threads; each box still sees its lags in scan order.
// The coefficient and the tie rule are the shared ones of
// <ozk/detail/CrossCorrelation.h>.

#include <ozk/detail/CrossCorrelation.h>
#include <ozk/detail/Parallel.h>
#include <ozk/detail/VectorKernels.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ozk {
namespace detail {

// Parameters of the global search.
struct GlobalSetup {
    int speedLimit = 1;
    int minimumOverlap = 2;
    double correlationThreshold = 1.0;
};

// Lattice of box centres and the parameters of the local search.
struct LatticeSetup {
    int xFirst = 0;
    int xLast = -1;
    int yFirst = 0;
    int yLast = -1;
    int spacing = 1;
    int halfBox = 0;
    int speedLimit = 1;
    int minimumOverlap = 2;
    double signalThreshold = 0.0;
    int minimumSignal = 1;
    double correlationThreshold = 1.0;
};

namespace fast_search {

using parallel::runParallel;

// Summed-area tables of K values per cell, interleaved: at (x, y) the sums
// over columns [0, x) and rows [0, y).
template <int K>
class SummedAreas {
    // Rows a thread sums at a time: enough work to outweigh handing it out,
    // and bands enough to keep every thread busy on a raster of 512 rows.
    static constexpr int kRowsPerBand = 16;
    // Table entries whose columns a thread runs down the rows: 4 KiB of
    // each row, so that the row above and the row below stay in L1.
    static constexpr std::size_t kEntriesPerStrip = 512;

public:
    using Values = std::array<std::int64_t, K>;

    // value(x, y) gives the K values of cell (x, y). The sums are integers,
    // so on several threads each row adds up on its own and the columns
    // then run down the rows.
    template <typename Value>
    void build(int width, int height, Value&& value, const parallel::Team& team = {})
    {
        m_stride = static_cast<std::size_t>(width + 1) * K;
        m_table.reset(new std::int64_t[m_stride * (height + 1)]);
        std::fill(m_table.get(), m_table.get() + m_stride, 0);
        const bool together = parallel::threadCount(team, height) > 1;
        auto rowSums = [&](int y) {
            Values row{};
            const std::int64_t* above = &m_table[static_cast<std::size_t>(y) * m_stride];
            std::int64_t* here = &m_table[static_cast<std::size_t>(y + 1) * m_stride];
            for (int k = 0; k < K; ++k)
                here[k] = 0;
            for (int x = 0; x < width; ++x) {
                const Values cell = value(x, y);
                for (int k = 0; k < K; ++k) {
                    row[k] += cell[k];
                    here[(x + 1) * K + k] = together ? row[k] : above[(x + 1) * K + k] + row[k];
                }
            }
        };
        if (!together) {
            for (int y = 0; y < height; ++y)
                rowSums(y);
            return;
        }
        const int band = kRowsPerBand;
        parallel::runParallel(team, (height + band - 1) / band, [&](int i) {
            for (int y = i * band; y < std::min(height, (i + 1) * band); ++y)
                rowSums(y);
        });
        const std::size_t strip = kEntriesPerStrip;
        parallel::runParallel(team, static_cast<int>((m_stride + strip - 1) / strip), [&](int i) {
            const std::size_t first = static_cast<std::size_t>(i) * strip;
            const std::size_t last = std::min(m_stride, first + strip);
            for (int y = 1; y < height; ++y) {
                const std::int64_t* above = &m_table[static_cast<std::size_t>(y) * m_stride];
                std::int64_t* here = &m_table[static_cast<std::size_t>(y + 1) * m_stride];
                for (std::size_t c = first; c < last; ++c)
                    here[c] += above[c];
            }
        });
    }

    // Sums over columns [x0, x1) and rows [y0, y1).
    Values sum(int x0, int x1, int y0, int y1) const
    {
        const std::int64_t* top = &m_table[y0 * m_stride];
        const std::int64_t* bottom = &m_table[y1 * m_stride];
        Values result;
        for (int k = 0; k < K; ++k)
            result[k] = bottom[x1 * K + k] - top[x1 * K + k] - bottom[x0 * K + k] + top[x0 * K + k];
        return result;
    }

private:
    std::size_t m_stride = 0;
    std::unique_ptr<std::int64_t[]> m_table;
};

struct Lag {
    int dx;
    int dy;
    double d;
};

// Lattice rows of a chunk of the local search, which one thread gates and
// searches: on several threads smaller chunks balance the threads, on one
// larger ones share each lag's product table among more boxes.
constexpr int kChunkRowsShared = 32;
constexpr int kChunkRowsAlone = 64;

// Lags within the speed circle around table position (tx, ty), in scan order.
inline std::vector<Lag> lagsInScanOrder(int tx, int ty, int tableW, int tableH, int speedLimit)
{
    std::vector<Lag> lags;
    forEachLag(tx, ty, tableW, tableH, speedLimit, [&](int dx, int dy, double d) {
        lags.push_back({dx, dy, d});
    });
    return lags;
}

// The later raster's values above 0, their sums and sums of squares.
struct LaterSums {
    std::vector<int> positive;
    SummedAreas<2> sums; // values, squares

    LaterSums(const int* curr, int X, int Y, const parallel::Team& team = {})
        : positive(static_cast<std::size_t>(X) * Y)
    {
        parallel::forRanges(team, static_cast<std::ptrdiff_t>(X) * Y, parallel::kGridGrain,
                            [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                                for (std::ptrdiff_t i = begin; i < end; ++i)
                                    positive[static_cast<std::size_t>(i)] = std::max(curr[i], 0);
                            });
        const int* b = positive.data();
        sums.build(
            X, Y,
            [&](int x, int y) {
                const std::int64_t v = b[static_cast<std::ptrdiff_t>(y) * X + x];
                return SummedAreas<2>::Values{v, v * v};
            },
            team);
    }

    // Sums of one lag whose overlap is [x0, x1) x [y0, y1) in the earlier
    // raster; sxy is left for the caller.
    LagSums lagSums(int x0, int x1, int y0, int y1, int dx, int dy) const
    {
        LagSums lag;
        if (x1 <= x0 || y1 <= y0)
            return lag;
        lag.n = static_cast<long long>(x1 - x0) * (y1 - y0);
        const SummedAreas<2>::Values shifted = sums.sum(x0 + dx, x1 + dx, y0 + dy, y1 + dy);
        lag.sy = shifted[0];
        lag.syy = shifted[1];
        return lag;
    }
};

// Whether the cross products can change the coefficient: with too little
// overlap or without variance it is -1 or 0 whatever they are.
inline bool needsCrossProducts(int refN, double refSx, double refSxx, const LagSums& lag, int minimumOverlap)
{
    if (lag.n < 2 || lag.n < minimumOverlap)
        return false;
    return varianceTerm(refN, refSx, refSxx) > 0.0 &&
        varianceTerm(refN, static_cast<double>(lag.sy), static_cast<double>(lag.syy)) > 0.0;
}

// Summed-area table of one lag's products prev(x, y) * b(x + dx, y + dy)
// over a window of the earlier raster; 0 where the shifted pixel leaves
// the raster.
class ProductTable {
public:
    ProductTable(int width, int height)
        : m_width(width), m_height(height), m_table(static_cast<std::size_t>(width + 1) * (height + 1), 0)
    { }

    void build(const int* prev, const int* b, int X, int Y, int colLo, int rowLo, int dx, int dy)
    {
        const std::size_t stride = static_cast<std::size_t>(m_width) + 1;
        // Window columns whose shifted pixel lies inside the raster.
        const int xs = std::min(m_width, std::max(0, -dx - colLo));
        const int xe = std::max(xs, std::min(m_width, X - dx - colLo));
        for (int y = 0; y < m_height; ++y) {
            const std::int64_t* above = &m_table[static_cast<std::size_t>(y) * stride];
            std::int64_t* here = &m_table[static_cast<std::size_t>(y + 1) * stride];
            const int py = y + rowLo;
            if (py + dy < 0 || py + dy >= Y) {
                std::copy(above, above + stride, here);
                continue;
            }
            const int* rowA = prev + static_cast<std::ptrdiff_t>(py) * X + colLo;
            const int* rowB = b + static_cast<std::ptrdiff_t>(py + dy) * X;
            const int shift = colLo + dx;
            std::int64_t run = 0;
            int x = 0;
            for (; x < xs; ++x)
                here[x + 1] = above[x + 1];
            for (; x < xe; ++x) {
                run += static_cast<std::int64_t>(rowA[x]) * rowB[x + shift];
                here[x + 1] = above[x + 1] + run;
            }
            for (; x < m_width; ++x)
                here[x + 1] = above[x + 1] + run;
        }
    }

    // Sum over window columns [x0, x1) and rows [y0, y1).
    std::int64_t sum(int x0, int x1, int y0, int y1) const
    {
        const std::size_t w = static_cast<std::size_t>(m_width) + 1;
        return m_table[y1 * w + x1] - m_table[y0 * w + x1] - m_table[y1 * w + x0] + m_table[y0 * w + x0];
    }

private:
    int m_width;
    int m_height;
    std::vector<std::int64_t> m_table;
};

// A gated box of the lattice and its search state.
struct ActiveBox {
    int cx;
    int cy;
    int n;           // reference pixels
    double sx;       // their sum
    double variance; // varianceTerm of the box
    LagChoice choice;
};

// Rows a thread takes at a time in the passes over whole rasters: enough
// to outweigh handing them out, and bands enough for every thread.
constexpr int kPassBandRows = 32;

// Calls rows(y0, y1) for bands of rows [y0, y1) covering [first, last) on
// the team.
template <typename Rows>
void inBands(int first, int last, const parallel::Team& team, Rows&& rows)
{
    runParallel(team, (last - first + kPassBandRows - 1) / kPassBandRows, [&](int i) {
        const int y0 = first + i * kPassBandRows;
        rows(y0, std::min(last, y0 + kPassBandRows));
    });
}

// Later-raster sum, variance term and its root (not a number below 0) of
// the whole boxes (inside the raster) centred on a window of positions: a
// shifted box that is whole takes them here in one read.
class WholeBoxes {
public:
    // Centres [xLo, xHi] x [yLo, yHi], as far as their boxes are whole.
    WholeBoxes(const LaterSums& later, int X, int Y, int h, int xLo, int xHi, int yLo, int yHi,
               const parallel::Team& team = {})
        : m_xLo(std::max(xLo, h)),
          m_xHi(std::min(xHi, X - h)),
          m_yLo(std::max(yLo, h)),
          m_yHi(std::min(yHi, Y - h))
    {
        if (m_xHi < m_xLo || m_yHi < m_yLo)
            return;
        m_width = m_xHi - m_xLo + 1;
        // Every element is written before any is read: left unset here, the
        // first writes on the team share out the cost of fresh pages.
        const std::size_t count = static_cast<std::size_t>(m_width) * (m_yHi - m_yLo + 1);
        m_sy.reset(new double[count]);
        m_variance.reset(new double[count]);
        m_root.reset(new double[count]);
        const int n = 4 * h * h;
        inBands(m_yLo, m_yHi + 1, team, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                for (int x = m_xLo; x <= m_xHi; ++x) {
                    const SummedAreas<2>::Values sums = later.sums.sum(x - h, x + h, y - h, y + h);
                    const std::size_t i = index(x, y);
                    m_sy[i] = static_cast<double>(sums[0]);
                    m_variance[i] = varianceTerm(n, m_sy[i], static_cast<double>(sums[1]));
                    m_root[i] = std::sqrt(m_variance[i]);
                }
            }
        });
    }

    // Whether the box centred at (x, y) is whole and in the window.
    bool covers(int x, int y) const { return x >= m_xLo && x <= m_xHi && y >= m_yLo && y <= m_yHi; }

    // The box centred at (x, y); the next column's follows it.
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y - m_yLo) * m_width + static_cast<std::size_t>(x - m_xLo);
    }
    const double* sy() const { return m_sy.get(); }
    const double* variance() const { return m_variance.get(); }
    const double* root() const { return m_root.get(); }

private:
    int m_xLo;
    int m_xHi;
    int m_yLo;
    int m_yHi;
    int m_width = 0;
    std::unique_ptr<double[]> m_sy;
    std::unique_ptr<double[]> m_variance;
    std::unique_ptr<double[]> m_root;
};

// A box's reference statistics, as its lags are scored against them.
struct BoxReference {
    int n;           // reference pixels
    double sx;       // their sum
    double variance; // varianceTerm of the box
};

// Scores one lag for a box as the local correlator does and offers it to
// the box's choice, given the later raster's sum sy over the shifted
// overlap and its variance term: 0 without variance, else the coefficient;
// sxy() gives the cross products, asked only where they count. True where
// the lag was offered.
template <typename CrossProducts>
bool offerLag(LagChoice& choice, const BoxReference& box, double sy, double bTerm, const Lag& lag,
              double threshold, CrossProducts&& sxy)
{
    const double a = box.variance;
    if (!(a > 0.0) || !(bTerm > 0.0)) {
        // Scored 0 whatever the cross products are.
        if (!(0.0 >= threshold))
            return false;
        choice.offer(0.0, lag.dx, lag.dy, lag.d);
        return true;
    }
    const double numerator = crossTerm(box.n, sxy(), box.sx, sy);
    if (threshold > 0.0 && choice.cannotChange(numerator, a * bTerm, threshold))
        return false;
    const double r = coefficientOf(numerator, a, bTerm);
    if (!(r >= threshold))
        return false;
    choice.offer(r, lag.dx, lag.dy, lag.d);
    return true;
}

// What scoring a lag of a box that may leave the raster takes.
struct ClipRules {
    const LagTable& table;
    int X;
    int Y;
    int h;
    int minimumOverlap;
    double threshold;
    const LaterSums& later;
};

// offerLag for the box centred at (cx, cy) whose shifted box may leave the
// raster: the overlap is clipped to the raster, a lag outside the box's
// part of the lag table is none of its lags, and too little overlap scores
// -1. sxy(x0, x1, y0, y1) gives the cross products over the clipped overlap.
template <typename CrossProducts>
bool offerClippedLag(LagChoice& choice, const BoxReference& box, int cx, int cy, const Lag& lag,
                     const ClipRules& rules, CrossProducts&& sxy)
{
    const int dx = lag.dx;
    const int dy = lag.dy;
    if (!rules.table.contains(cx + rules.table.boxOffsetX + dx, cy + rules.table.boxOffsetY + dy))
        return false;
    const int x0 = std::max({cx - rules.h, 0, -dx});
    const int x1 = std::min({cx + rules.h, rules.X, rules.X - dx});
    const int y0 = std::max({cy - rules.h, 0, -dy});
    const int y1 = std::min({cy + rules.h, rules.Y, rules.Y - dy});
    const long long n = x1 > x0 && y1 > y0 ? static_cast<long long>(x1 - x0) * (y1 - y0) : 0;
    if (n < 2 || n < rules.minimumOverlap) {
        if (!(-1.0 >= rules.threshold))
            return false;
        choice.offer(-1.0, dx, dy, lag.d);
        return true;
    }
    const SummedAreas<2>::Values shifted = rules.later.sums.sum(x0 + dx, x1 + dx, y0 + dy, y1 + dy);
    const double sy = static_cast<double>(shifted[0]);
    return offerLag(choice, box, sy, varianceTerm(box.n, sy, static_cast<double>(shifted[1])), lag,
                    rules.threshold, [&] { return sxy(x0, x1, y0, y1); });
}

// Statistics of the boxes on the given lattice rows, and those that pass
// the signal gate, in lattice order.
inline std::vector<ActiveBox> gateBoxes(const int* prev, int X, int Y, const LatticeSetup& setup,
                                        const int* rows, std::size_t rowCount)
{
    std::vector<ActiveBox> boxes;
    const int h = setup.halfBox;
    const int rowLo = std::max(0, rows[0] - h);
    const int rowHi = std::min(Y, rows[rowCount - 1] + h);
    const int colLo = std::max(0, setup.xFirst - h);
    const int colHi = std::min(X, setup.xLast + h);
    if (rowHi <= rowLo || colHi <= colLo)
        return boxes;
    const int width = colHi - colLo;
    const int height = rowHi - rowLo;
    auto at = [&](int x, int y) { return prev[static_cast<std::ptrdiff_t>(y + rowLo) * X + x + colLo]; };
    SummedAreas<3> statistics; // values, squares, signal pixels
    statistics.build(width, height, [&](int x, int y) {
        const std::int64_t value = at(x, y);
        return SummedAreas<3>::Values{value, value * value,
                                      static_cast<double>(value) >= setup.signalThreshold ? 1 : 0};
    });
    for (std::size_t r = 0; r < rowCount; ++r) {
        const int cy = rows[r];
        const int y0 = std::max(0, cy - h) - rowLo;
        const int y1 = std::min(Y, cy + h) - rowLo;
        for (int cx = setup.xFirst; cx <= setup.xLast; cx += setup.spacing) {
            const int x0 = std::max(0, cx - h) - colLo;
            const int x1 = std::min(X, cx + h) - colLo;
            BoxStatistics stats;
            if (x1 > x0 && y1 > y0) {
                const SummedAreas<3>::Values box = statistics.sum(x0, x1, y0, y1);
                stats.n = (x1 - x0) * (y1 - y0);
                stats.sx = static_cast<double>(box[0]);
                stats.sxx = static_cast<double>(box[1]);
                stats.signal = static_cast<int>(box[2]);
            }
            if (stats.passes(setup.minimumOverlap, setup.minimumSignal))
                boxes.push_back(
                    {cx, cy, stats.n, stats.sx, varianceTerm(stats.n, stats.sx, stats.sxx), LagChoice()});
        }
    }
    return boxes;
}

// Searches every lag for the gated boxes of one chunk of lattice rows.
// The lag table comes by value: a local copy stays in registers while the
// boxes' choices are written.
inline void searchBoxes(const int* prev, int X, int Y, const LatticeSetup& setup, const LagTable table,
                        const LaterSums& later, const std::vector<Lag>& lags, std::vector<ActiveBox>& boxes)
{
    const int h = setup.halfBox;
    int colLo = X;
    int colHi = 0;
    int rowLo = Y;
    int rowHi = 0;
    for (const ActiveBox& box : boxes) {
        colLo = std::min(colLo, std::max(0, box.cx - h));
        colHi = std::max(colHi, std::min(X, box.cx + h));
        rowLo = std::min(rowLo, std::max(0, box.cy - h));
        rowHi = std::max(rowHi, std::min(Y, box.cy + h));
    }
    const int* b = later.positive.data();
    const double threshold = setup.correlationThreshold;
    ProductTable products(colHi - colLo, rowHi - rowLo);

    // Boxes that lie whole in the raster keep their full overlap for every
    // shift that keeps them whole.
    const long long wholeN = 4LL * h * h;
    const bool wholeCounts = wholeN >= 2 && wholeN >= setup.minimumOverlap;
    int reachX = 0;
    int reachY = 0;
    for (const Lag& lag : lags) {
        reachX = std::max(reachX, std::abs(lag.dx));
        reachY = std::max(reachY, std::abs(lag.dy));
    }
    const WholeBoxes whole(later, X, Y, h, colLo + h - reachX, colHi - h + reachX, rowLo + h - reachY,
                           rowHi - h + reachY);

    const ClipRules rules{table, X, Y, h, setup.minimumOverlap, threshold, later};
    for (const Lag& lag : lags) {
        const int dx = lag.dx;
        const int dy = lag.dy;
        products.build(prev, b, X, Y, colLo, rowLo, dx, dy);
        auto sxy = [&](int x0, int x1, int y0, int y1) {
            return static_cast<double>(products.sum(x0 - colLo, x1 - colLo, y0 - rowLo, y1 - rowLo));
        };
        for (ActiveBox& box : boxes) {
            const BoxReference reference{box.n, box.sx, box.variance};
            if (wholeCounts && box.n == wholeN && whole.covers(box.cx + dx, box.cy + dy)) {
                const std::size_t at = whole.index(box.cx + dx, box.cy + dy);
                offerLag(box.choice, reference, whole.sy()[at], whole.variance()[at], lag, threshold,
                         [&] { return sxy(box.cx - h, box.cx + h, box.cy - h, box.cy + h); });
            } else {
                offerClippedLag(box.choice, reference, box.cx, box.cy, lag, rules, sxy);
            }
        }
    }
}

// A local search's lattice rows, its lag table and every lag any box may
// search, in scan order; each box skips those outside its own part of the
// lag table, which no shift beyond the raster's extent reaches.
struct LocalLags {
    std::vector<int> centreRows;
    LagTable table;
    int reachX;
    int reachY;
    std::vector<Lag> lags;

    LocalLags(const LatticeSetup& setup, int X, int Y)
        : table(X, Y),
          reachX(std::min(setup.speedLimit, table.width - 1)),
          reachY(std::min(setup.speedLimit, table.height - 1)),
          lags(lagsInScanOrder(reachX, reachY, 2 * reachX + 1, 2 * reachY + 1, setup.speedLimit))
    {
        for (int cy = setup.yFirst; cy <= setup.yLast; cy += setup.spacing)
            centreRows.push_back(cy);
    }
};

// Steps of the global search.
namespace global_search {

// The earlier raster's sums, and its runs of non-zero values: only they
// add cross products.
struct EarlierRuns {
    std::vector<int> bounds;           // [start, end) of each run, by row
    std::vector<std::size_t> rowStart; // per row and one past the last: its first bound
    int n = 0;
    double sx = 0.0;
    double sxx = 0.0;

    EarlierRuns(const int* prev, int X, int Y) : rowStart(static_cast<std::size_t>(Y) + 1, 0)
    {
        std::int64_t sum = 0;
        std::int64_t squares = 0;
        for (int y = 0; y < Y; ++y) {
            rowStart[y] = bounds.size();
            const int* row = prev + static_cast<std::ptrdiff_t>(y) * X;
            for (int x = 0; x < X;) {
                const std::int64_t value = row[x];
                sum += value;
                squares += value * value;
                if (row[x] == 0) {
                    ++x;
                    continue;
                }
                const int start = x;
                for (++x; x < X && row[x] != 0; ++x) {
                    const std::int64_t more = row[x];
                    sum += more;
                    squares += more * more;
                }
                bounds.push_back(start);
                bounds.push_back(x);
            }
        }
        rowStart[Y] = bounds.size();
        n = static_cast<int>(static_cast<std::ptrdiff_t>(X) * Y);
        sx = static_cast<double>(sum);
        sxx = static_cast<double>(squares);
    }
};

// A lag's overlap in the earlier raster, its sums and whether its cross
// products count.
struct LagWindow {
    int x0, x1, y0, y1;
    LagSums sums;
    bool needed;
};

inline std::vector<LagWindow> lagWindows(const std::vector<Lag>& lags, int X, int Y, const LaterSums& later,
                                         const EarlierRuns& earlier, int minimumOverlap,
                                         const parallel::Team& team)
{
    std::vector<LagWindow> windows(lags.size());
    runParallel(team, static_cast<int>(lags.size()), [&](int i) {
        const int dx = lags[i].dx;
        const int dy = lags[i].dy;
        LagWindow& w = windows[i];
        w.x0 = std::max(0, -dx);
        w.x1 = std::min(X, X - dx);
        w.y0 = std::max(0, -dy);
        w.y1 = std::min(Y, Y - dy);
        w.sums = later.lagSums(w.x0, w.x1, w.y0, w.y1, dx, dy);
        w.needed = needsCrossProducts(earlier.n, earlier.sx, earlier.sxx, w.sums, minimumOverlap);
    });
    return windows;
}

// The runs of each row widened to whole blocks of 16 and merged where they
// then meet or lie less than a block apart: the earlier values between and
// beyond them are 0.
struct Stretches {
    std::vector<int> bounds;
    std::vector<std::size_t> rowStart;

    Stretches(const EarlierRuns& runs, int Y) : rowStart(static_cast<std::size_t>(Y) + 1, 0)
    {
        for (int y = 0; y < Y; ++y) {
            rowStart[y] = bounds.size();
            for (std::size_t r = runs.rowStart[y]; r < runs.rowStart[y + 1]; r += 2) {
                if (bounds.size() == rowStart[y] || runs.bounds[r] >= bounds.back() + 16) {
                    bounds.push_back(runs.bounds[r]);
                    bounds.push_back(runs.bounds[r]);
                }
                const int start = bounds[bounds.size() - 2];
                bounds.back() = start + (runs.bounds[r + 1] - start + 15) / 16 * 16;
            }
        }
        rowStart[Y] = bounds.size();
    }
};

// A row of the lag table: lags of one dy with consecutive dx, lags[first]
// onwards, whose products one pass over an earlier row gives.
struct LagRow {
    int dy;
    int dxFirst;
    std::size_t first;
    int count;
};

inline std::vector<LagRow> lagRowsOf(const std::vector<Lag>& lags)
{
    std::vector<LagRow> rows;
    for (std::size_t i = 0; i < lags.size(); ++i) {
        const Lag& lag = lags[i];
        if (rows.empty() || lag.dy != rows.back().dy || lag.dx != rows.back().dxFirst + rows.back().count)
            rows.push_back({lag.dy, lag.dx, i, 0});
        ++rows.back().count;
    }
    return rows;
}

// Zeros on either side of a narrow row: the kernel reads up to
// kLagRowOverreach past a stretch's end plus dxFirst + lagCount (at most
// reach + 1), and a stretch ends up to 15 past the row: reach + 38 values
// at most. Rounded up to whole blocks of 16 from reach + kNarrowMargin.
constexpr int kNarrowMargin = 40;
static_assert(kNarrowMargin >= 15 + 1 + kLagRowOverreach + 1, "the padding covers the kernel's reads");

inline int narrowPadding(int reach)
{
    return (reach + kNarrowMargin + 15) / 16 * 16;
}

// The rasters as narrowRasters gives them.
struct NarrowPair {
    int padding = 0;
    std::size_t stride = 0;
    std::vector<std::int16_t> earlier;
    std::vector<std::int16_t> later;
    int blocksIn32Bits = 1;

    const std::int16_t* row(const std::vector<std::int16_t>& rows, int y) const
    {
        return rows.data() + stride * static_cast<std::size_t>(y) + padding;
    }
};

// Earlier rows a task takes against every lag: they and the later rows
// they meet stay in cache while the lags pass over them.
constexpr int kBandRows = 16;

// The cross products of the needed lags by the AVX2 kernels, band by band
// of earlier rows; the integer sums of the bands add up in any order.
inline void bandedCrossProducts(const NarrowPair& narrow, int Y, const Stretches& stretches,
                                const std::vector<LagRow>& lagRows, std::vector<LagWindow>& windows,
                                const parallel::Team& team)
{
    const std::size_t lagCount = windows.size();
    const int bands = (Y + kBandRows - 1) / kBandRows;
    std::vector<std::int64_t> partial(static_cast<std::size_t>(bands) * lagCount, 0);
    runParallel(team, bands, [&](int j) {
        const int first = j * kBandRows;
        const int last = std::min(Y, first + kBandRows);
        std::int64_t* out = partial.data() + static_cast<std::size_t>(j) * lagCount;
        for (const LagRow& row : lagRows) {
            // Lags outside the raster meet the padding's zeros.
            for (int y = std::max(first, -row.dy); y < std::min(last, Y - row.dy); ++y) {
                const std::size_t s0 = stretches.rowStart[y];
                const std::size_t s1 = stretches.rowStart[y + 1];
                if (s0 != s1)
                    crossProductsOfLagRow(narrow.row(narrow.earlier, y), narrow.row(narrow.later, y + row.dy),
                                          stretches.bounds.data() + s0, static_cast<int>((s1 - s0) / 2),
                                          row.dxFirst, row.count, narrow.blocksIn32Bits, out + row.first);
            }
        }
    });
    for (std::size_t i = 0; i < lagCount; ++i) {
        if (!windows[i].needed)
            continue;
        std::int64_t sxy = 0;
        for (int j = 0; j < bands; ++j)
            sxy += partial[static_cast<std::size_t>(j) * lagCount + i];
        windows[i].sums.sxy = sxy;
    }
}

// The cross products of the needed lags, lag by lag over the runs.
inline void scalarCrossProducts(const int* prev, const int* b, int X, const EarlierRuns& runs,
                                const std::vector<Lag>& lags, std::vector<LagWindow>& windows,
                                const parallel::Team& team)
{
    runParallel(team, static_cast<int>(lags.size()), [&](int i) {
        LagWindow& w = windows[i];
        if (!w.needed)
            return;
        const int dx = lags[i].dx;
        const int dy = lags[i].dy;
        std::int64_t sxy = 0;
        for (int y = w.y0; y < w.y1; ++y) {
            const int* rowA = prev + static_cast<std::ptrdiff_t>(y) * X;
            const int* rowB = b + static_cast<std::ptrdiff_t>(y + dy) * X + dx;
            for (std::size_t r = runs.rowStart[y]; r < runs.rowStart[y + 1]; r += 2) {
                const int xs = std::max(runs.bounds[r], w.x0);
                const int xe = std::min(runs.bounds[r + 1], w.x1);
                for (int x = xs; x < xe; ++x)
                    sxy += static_cast<std::int64_t>(rowA[x]) * rowB[x];
            }
        }
        w.sums.sxy = sxy;
    });
}

} // namespace global_search

} // namespace fast_search

// Global vector search; same result as the global correlator's analysis.
// With `vectorised`, the cross products are summed by AVX2 kernels where
// the CPU and the values allow them. `range`, when given, is the pair's.
inline void fastGlobalSearch(const int* prev, const int* curr, int X, int Y, const GlobalSetup& setup,
                             const parallel::Team& team, double& u, double& v, bool vectorised = false,
                             const fast_search::LaterSums* shared = nullptr,
                             const ValueRange* range = nullptr)
{
    using namespace fast_search;
    using namespace fast_search::global_search;
    u = 0.0;
    v = 0.0;
    const EarlierRuns runs(prev, X, Y);
    std::optional<LaterSums> own;
    const LaterSums& later = shared != nullptr ? *shared : own.emplace(curr, X, Y, team);
    const LagTable table(X, Y);
    const std::vector<Lag> lags =
        lagsInScanOrder(table.centreX, table.centreY, table.width, table.height, setup.speedLimit);
    int reach = 0;
    for (const Lag& lag : lags)
        reach = std::max(reach, std::abs(lag.dx));
    NarrowPair narrow;
    narrow.padding = narrowPadding(reach);
    narrow.stride = static_cast<std::size_t>(X) + 2 * static_cast<std::size_t>(narrow.padding);
    const bool narrowed = vectorised &&
        narrowRasters(prev, curr, X, Y, narrow.padding, narrow.earlier, narrow.later, narrow.blocksIn32Bits,
                      team, range);
    std::vector<LagWindow> windows = lagWindows(lags, X, Y, later, runs, setup.minimumOverlap, team);
    if (narrowed)
        bandedCrossProducts(narrow, Y, Stretches(runs, Y), lagRowsOf(lags), windows, team);
    else
        scalarCrossProducts(prev, later.positive.data(), X, runs, lags, windows, team);
    LagChoice choice;
    for (std::size_t i = 0; i < lags.size(); ++i) {
        const double r =
            correlationCoefficient(runs.n, runs.sx, runs.sxx, windows[i].sums, setup.minimumOverlap);
        if (r >= setup.correlationThreshold)
            choice.offer(r, lags[i].dx, lags[i].dy, lags[i].d);
    }
    u = choice.u;
    v = choice.v;
}

// Local vectors of every lattice box; emit(cx, cy, u, v) for each box whose
// search accepted a lag, called from the worker threads, once per box. Same
// result as the local correlator per box.
template <typename Emit>
void fastLocalSearch(const int* prev, const int* curr, int X, int Y, const LatticeSetup& setup,
                     const parallel::Team& team, Emit&& emit, const fast_search::LaterSums* shared = nullptr)
{
    using namespace fast_search;
    if (setup.xFirst > setup.xLast || setup.yFirst > setup.yLast)
        return;
    const LocalLags local(setup, X, Y);
    const std::vector<int>& centreRows = local.centreRows;
    // Chunks of lattice rows: larger ones share more of the product tables,
    // smaller ones balance the threads better.
    const int rowsPerChunk = parallel::threadCount(team, static_cast<int>(centreRows.size())) > 1
        ? kChunkRowsShared
        : kChunkRowsAlone;
    const int chunkCount = static_cast<int>((centreRows.size() + rowsPerChunk - 1) / rowsPerChunk);
    std::optional<LaterSums> own;
    const LaterSums& later = shared != nullptr ? *shared : own.emplace(curr, X, Y, team);

    runParallel(team, chunkCount, [&](int c) {
        const std::size_t first = static_cast<std::size_t>(c) * rowsPerChunk;
        const std::size_t last = std::min(centreRows.size(), first + rowsPerChunk);
        std::vector<ActiveBox> boxes = gateBoxes(prev, X, Y, setup, centreRows.data() + first, last - first);
        if (boxes.empty())
            return;
        searchBoxes(prev, X, Y, setup, local.table, later, local.lags, boxes);
        for (const ActiveBox& box : boxes)
            if (box.choice.best != 0.0)
                emit(box.cx, box.cy, box.choice.u, box.choice.v);
    });
}

} // namespace detail
} // namespace ozk
