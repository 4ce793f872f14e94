// The local search with AVX2 kernels.
//
// Lattice boxes are taken in tiles of up to kLanes neighbouring box
// positions on a chunk of lattice rows; a tile walks the lags in scan order
// and, for each lag, shares the products between its overlapping boxes:
// - products of one raster row, 32-bit (both values fit 15 bits), summed
//   into a 32-bit prefix; a box row's sum is the difference of two prefix
//   values, exact because the true sum fits 31 bits (wrapping cancels);
// - box sums run down the rows as doubles, adding the new box row and
//   taking away the old one: every partial sum is an integer below 2^53, so
//   it is the exact 64-bit sum converted to double;
// - four boxes at a time form the numerator as the fast path does and test
//   it against a bound kept per box (see Tile::bound); the few lanes that
//   pass are scored and offered one by one, in lattice order, by the shared
//   scalar code.
// Boxes whose shifted box leaves the raster take the scalar rules of the
// fast path with the same cross products (the later raster is zero beyond
// its edges here).
//
// Before the walk, a few seed lags (no shift, the global vector) are scored
// for every box: a lag whose coefficient lies LagChoice::kTieReach or more
// below a seed's cannot decide the choice (see Tile::floor), so the bound
// leaves it out.

#include <ozk/detail/VectorSearch.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace ozk {
namespace detail {

namespace {

using namespace fast_search;

constexpr int kLanes = 128; // box positions of a tile, a multiple of 8
constexpr int kGroups = kLanes / 4;
static_assert(kLanes % 8 == 0 && kGroups <= 32, "a tile's groups of four lanes are bits of 32");
constexpr std::int32_t kValueLimit = 32767;
// A bound on the blocks of 16 products added up in 32 bits before they widen.
constexpr std::int64_t kMostBlocksIn32Bits = 1 << 16;

// Arrays every element of which is written on the workers before any is
// read: no element is set twice, and the first writes share out the cost of
// fresh pages.
template <typename T>
using Unset = std::unique_ptr<T[]>;

template <typename T>
Unset<T> unset(std::size_t count)
{
    return Unset<T>(new T[count]);
}

// The rasters as 32-bit values whose upper halves are 0, so that one
// 16-bit multiply-add forms the product of two of them: the earlier one
// with zeros to its right, the later one (values above 0) with zeros on
// every side as far as a lag reaches.
struct Padded {
    int aStride = 0;
    Unset<std::int32_t> a;
    int padX = 0;
    int padY = 0;
    int bStride = 0;
    Unset<std::int32_t> b;

    const std::int32_t* aAt(int x, int y) const
    {
        return a.get() + static_cast<std::ptrdiff_t>(y) * aStride + x;
    }
    const std::int32_t* bAt(int x, int y) const
    {
        return b.get() + static_cast<std::ptrdiff_t>(y + padY) * bStride + x + padX;
    }
};

Padded padRasters(const int* prev, const int* curr, int X, int Y, int h, int reachX, int reachY,
                  const parallel::Team& team);

// What every tile of one local search reads.
struct Search {
    const int* prev;
    int X;
    int Y;
    const LatticeSetup& setup;
    LagTable table;
    int h;
    int wholeN;       // pixels of a whole box
    int rowsIn32Bits; // box rows whose sums add up within 32 bits
    Padded raster;
    const LaterSums& later;
    WholeBoxes whole;       // every whole box
    std::vector<Lag> lags;  // the local lags that shift a box onto the raster
    std::vector<Lag> seeds; // no shift and the hint, where they are lags
    const std::vector<int>& centreRows;

    Search(const int* earlier, const int* curr, int width, int height, const LatticeSetup& lattice,
           const LocalLags& local, const LaterSums& laterSums, std::int64_t largestRow, int hintU, int hintV,
           const parallel::Team& team)
        : prev(earlier),
          X(width),
          Y(height),
          setup(lattice),
          table(local.table),
          h(lattice.halfBox),
          wholeN(4 * h * h),
          rowsIn32Bits(static_cast<int>(
              std::min<std::int64_t>(2 * h, std::numeric_limits<std::int32_t>::max() / largestRow))),
          raster(padRasters(prev, curr, X, Y, h, std::min(local.reachX, X - 1), std::min(local.reachY, Y - 1),
                            team)),
          later(laterSums),
          whole(later, X, Y, h, h, X - h, h, Y - h, team),
          centreRows(local.centreRows)
    {
        // Lags that shift a box off the raster altogether score -1 for every
        // box and are left out.
        for (const Lag& lag : local.lags)
            if (std::abs(lag.dx) < X && std::abs(lag.dy) < Y)
                lags.push_back(lag);
        for (const Lag& lag : lags)
            if ((lag.dx == 0 && lag.dy == 0) || (lag.dx == hintU && lag.dy == hintV))
                seeds.push_back(lag);
    }
};

// Search state of the boxes of one tile: per lattice row of the chunk and
// lane, the box's variance term (0 where no gated box is), its sum, its
// bound and its choice.
//
// A lag with cross term c and later variance term b can change a box's
// choice only if c >= least * sqrt(a * b) > 0, least being the smallest
// coefficient that still could (LagChoice::cannotChange). The bound holds
// least * sqrt(a * kBoundMargin) and the whole boxes keep sqrt(b), so the
// test takes one product per lag; the margin dwarfs the rounding of the
// roots and of the changed order of the products. The bound is +inf where
// no box is searched, which no lag passes (inf * 0 is no number either).
//
// The floor is the best seed coefficient less kTieReach. The choice after
// every lag equals the choice after only the lags whose coefficient r has
// r + kTieReach > B, B being the largest of all, in scan order: the first lag
// reaching B takes the choice whatever came before, and after it only
// those lags change it. Every seed is one of the lags, so B is at least the
// best seed and a lag below the floor is none of them.
struct Tile {
    int x0 = 0; // column of lane 0's box start
    int kFirst = 0;
    int kLast = -1;
    std::vector<double> variance;
    std::vector<double> sx;
    std::vector<double> bound;
    std::vector<double> floor;
    std::vector<int> n;
    std::vector<LagChoice> choice;
    std::vector<std::uint32_t> groups; // per lattice row: bit g for lanes 4g..4g+3 holding a gated box

    void reset(int rows)
    {
        const std::size_t cells = static_cast<std::size_t>(rows) * kLanes;
        variance.assign(cells, 0.0);
        sx.assign(cells, 0.0);
        bound.assign(cells, std::numeric_limits<double>::infinity());
        floor.assign(cells, 0.0);
        n.assign(cells, 0);
        choice.assign(cells, LagChoice());
        groups.assign(static_cast<std::size_t>(rows), 0);
        kFirst = rows;
        kLast = -1;
    }
};

double boundOf(const LagChoice& choice, double threshold, double floor, double variance)
{
    return std::max(choice.least(threshold), floor) * std::sqrt(variance * LagChoice::kBoundMargin);
}

// Scores one lag of one box by the fast path's rules for a shifted box
// that may leave the raster, given the box's cross products.
void scoreClipped(const Search& s, Tile& tile, std::size_t cell, int cx, int cy, const Lag& lag, double sxy)
{
    const double threshold = s.setup.correlationThreshold;
    const ClipRules rules{s.table, s.X, s.Y, s.h, s.setup.minimumOverlap, threshold, s.later};
    const BoxReference box{tile.n[cell], tile.sx[cell], tile.variance[cell]};
    LagChoice& choice = tile.choice[cell];
    if (offerClippedLag(choice, box, cx, cy, lag, rules, [&](int, int, int, int) { return sxy; }))
        tile.bound[cell] = boundOf(choice, threshold, tile.floor[cell], box.variance);
}

// Box row sums of one raster row for `lanes` box starts x0 ...:
// out[j] = sum over k < 2h of a(x0 + j + k) * b(x0 + j + k + dx), from the
// first `count` products. The prefix takes the totals of its halves and of
// its blocks of eight through memory, which keeps the shuffle unit free.
OZK_AVX2 void boxRowSums(const std::int32_t* a, const std::int32_t* b, int count, int boxWidth, int lanes,
                         std::int32_t* prefix, std::int32_t* out)
{
    alignas(32) std::int32_t block[8];
    __m256i carry = _mm256_setzero_si256();
    prefix[0] = 0;
    for (int i = 0; i < count; i += 8) {
        __m256i p = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
        p = _mm256_add_epi32(p, _mm256_slli_si256(p, 4));
        p = _mm256_add_epi32(p, _mm256_slli_si256(p, 8));
        _mm256_store_si256(reinterpret_cast<__m256i*>(block), p);
        const __m256i low = _mm256_set1_epi32(block[3]);
        p = _mm256_add_epi32(p, _mm256_blend_epi32(_mm256_setzero_si256(), low, 0xF0));
        // The carry chain is one addition per 8 values.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + 1 + i), _mm256_add_epi32(p, carry));
        carry = _mm256_add_epi32(carry, _mm256_add_epi32(low, _mm256_set1_epi32(block[7])));
    }
    for (int j = 0; j < lanes; j += 8) {
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + j + boxWidth));
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_sub_epi32(high, low));
    }
}

// sums[0..8) += values, exactly (32-bit integers become doubles exactly).
OZK_AVX2 inline void addEight(double* sums, __m256i values)
{
    _mm256_storeu_pd(
        sums, _mm256_add_pd(_mm256_loadu_pd(sums), _mm256_cvtepi32_pd(_mm256_castsi256_si128(values))));
    _mm256_storeu_pd(
        sums + 4,
        _mm256_add_pd(_mm256_loadu_pd(sums + 4), _mm256_cvtepi32_pd(_mm256_extracti128_si256(values, 1))));
}

// sums[j] += added[j] - removed[j], exactly.
OZK_AVX2 void slideSums(double* sums, const std::int32_t* added, const std::int32_t* removed, int lanes)
{
    for (int j = 0; j < lanes; j += 8)
        addEight(sums + j,
                 _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(added + j)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(removed + j))));
}

// sums[j] += the sum of rows[r * stride + j] over r < count, exactly: the
// rows add up in 32 bits first, which their sum fits.
OZK_AVX2 void addRows(double* sums, const std::int32_t* rows, std::ptrdiff_t stride, int count, int lanes)
{
    for (int j = 0; j < lanes; j += 8) {
        __m256i total = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + j));
        for (int r = 1; r < count; ++r)
            total = _mm256_add_epi32(
                total, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + r * stride + j)));
        addEight(sums + j, total);
    }
}

// Lanes [first, last] of a tile row whose box shifted by a lag lies whole
// in the raster.
struct WholeLanes {
    int first = kLanes;
    int last = -1;

    WholeLanes(const Search& s, const Tile& tile, int cy, const Lag& lag)
    {
        if (cy + lag.dy >= s.h && cy + lag.dy <= s.Y - s.h) {
            first = std::max(0, -tile.x0 - lag.dx);
            last = std::min(kLanes - 1, s.X - 2 * s.h - tile.x0 - lag.dx);
        }
    }
};

// Bits `from` to 31 of a 32-bit word (none for 32).
inline std::uint32_t bitsFrom(int from)
{
    return from >= 32 ? 0u : ~0u << from;
}

// Lanes [first, end) of a tile, in eights.
struct LaneSpan {
    int first = 0;
    int end = 0;

    // The eights of lanes holding groups of four with bits in `groups`.
    static LaneSpan ofGroups(std::uint32_t groups)
    {
        if (groups == 0)
            return {};
        const int low = 4 * __builtin_ctz(groups);
        const int high = 4 * (31 - __builtin_clz(groups)) + 4;
        return {low / 8 * 8, (high + 7) / 8 * 8};
    }
    bool empty() const { return end <= first; }
    int width() const { return end - first; }
    void cover(const LaneSpan& other)
    {
        *this = empty() ? other : LaneSpan{std::min(first, other.first), std::max(end, other.end)};
    }
    LaneSpan overlap(const LaneSpan& other) const
    {
        const LaneSpan both{std::max(first, other.first), std::min(end, other.end)};
        return both.empty() ? LaneSpan() : both;
    }
};

// Walks every lag for the boxes of one tile on lattice rows `rows`: per
// lag, the box-row products of the raster rows that the tile's boxes
// cover, then each lattice row's box sums (slid down from the row before
// where they overlap), with which the row's boxes are scored.
class TileWalk {
public:
    TileWalk(const Search& search, Tile& tile, const int* rows)
        : m_search(search),
          m_tile(tile),
          m_rows(rows),
          m_h(search.h),
          m_boxWidth(2 * search.h),
          m_top(rows[tile.kFirst] - search.h),
          m_products(static_cast<std::size_t>(rows[tile.kLast] + search.h - m_top) * kLanes),
          m_prefix(static_cast<std::size_t>(kLanes + m_boxWidth + 7) / 8 * 8 + 8),
          m_sums(kLanes),
          m_searched(static_cast<std::size_t>(tile.kLast) + 1),
          m_served(static_cast<std::size_t>(rows[tile.kLast] + search.h - m_top))
    {
        for (int k = tile.kFirst; k <= tile.kLast; ++k) {
            const LaneSpan span = LaneSpan::ofGroups(tile.groups[static_cast<std::size_t>(k)]);
            m_searched[static_cast<std::size_t>(k)] = span;
            if (!span.empty())
                for (int y = rows[k] - m_h; y < rows[k] + m_h; ++y)
                    m_served[static_cast<std::size_t>(y - m_top)].cover(span);
        }
    }

    // The seeds raise the floors, then every lag is offered in scan order.
    OZK_AVX2 void run()
    {
        const Search& s = m_search;
        Tile& tile = m_tile;
        for (const Lag& seed : s.seeds)
            walkRows(seed, [&](int k, int cy) { seedRow(k, cy, seed); });
        if (!s.seeds.empty()) {
            const double threshold = s.setup.correlationThreshold;
            for (std::size_t cell = 0; cell < tile.bound.size(); ++cell)
                if (tile.variance[cell] > 0.0)
                    tile.bound[cell] =
                        boundOf(tile.choice[cell], threshold, tile.floor[cell], tile.variance[cell]);
        }
        for (const Lag& lag : s.lags)
            walkRows(lag, [&](int k, int cy) { offerRow(k, cy, lag); });
    }

private:
    std::int32_t* productsOf(int y)
    {
        return m_products.data() + static_cast<std::size_t>(y - m_top) * kLanes;
    }

    // Calls use(k, cy) for every lattice row k of the tile that searches
    // boxes, with their cross products for one lag in m_sums.
    template <typename Use>
    void walkRows(const Lag& lag, Use&& use)
    {
        int done = m_top;
        int slid = -1; // the lattice row whose sums m_sums holds on `valid`
        LaneSpan valid;
        for (int k = m_tile.kFirst; k <= m_tile.kLast; ++k) {
            const LaneSpan span = m_searched[static_cast<std::size_t>(k)];
            if (span.empty())
                continue;
            const int cy = m_rows[k];
            for (int y = std::max(done, cy - m_h); y < cy + m_h; ++y)
                boxRowProducts(y, lag);
            done = std::max(done, cy + m_h);
            // Slide the sums of the row before where it had them; add up
            // the box rows elsewhere.
            const int spacing = m_search.setup.spacing;
            const LaneSpan slide = slid == k - 1 && spacing < m_boxWidth ? span.overlap(valid) : LaneSpan();
            for (int y = cy - spacing + m_h; y < cy + m_h && !slide.empty(); ++y)
                slideSums(m_sums.data() + slide.first, productsOf(y) + slide.first,
                          productsOf(y - m_boxWidth) + slide.first, slide.width());
            if (slide.empty()) {
                addUp(cy, span.first, span.end);
            } else {
                addUp(cy, span.first, slide.first);
                addUp(cy, slide.end, span.end);
            }
            slid = k;
            valid = span;
            use(k, cy);
        }
    }

    // The box-row products of raster row y for one lag, on the lanes they
    // serve.
    void boxRowProducts(int y, const Lag& lag)
    {
        const LaneSpan p = m_served[static_cast<std::size_t>(y - m_top)];
        const int x = m_tile.x0 + p.first;
        boxRowSums(m_search.raster.aAt(x, y), m_search.raster.bAt(x + lag.dx, y + lag.dy),
                   (p.width() + m_boxWidth + 7) / 8 * 8, m_boxWidth, p.width(), m_prefix.data(),
                   productsOf(y) + p.first);
    }

    // m_sums on lanes [from, to): the box sums of lattice row cy, added up
    // from its box rows.
    void addUp(int cy, int from, int to)
    {
        if (to <= from)
            return;
        const int rowsIn32Bits = m_search.rowsIn32Bits;
        std::fill(m_sums.data() + from, m_sums.data() + to, 0.0);
        for (int y = cy - m_h; y < cy + m_h; y += rowsIn32Bits)
            addRows(m_sums.data() + from, productsOf(y) + from, kLanes, std::min(rowsIn32Bits, cy + m_h - y),
                    to - from);
    }

    // Raises the floor of the boxes of lattice row k by a seed lag; only
    // where the shifted box is whole.
    void seedRow(int k, int cy, const Lag& seed)
    {
        const Search& s = m_search;
        Tile& tile = m_tile;
        const double* sums = m_sums.data();
        const WholeLanes whole(s, tile, cy, seed);
        const std::size_t rowCell = static_cast<std::size_t>(k) * kLanes;
        for (std::uint32_t rest = tile.groups[static_cast<std::size_t>(k)]; rest != 0; rest &= rest - 1) {
            const int group = 4 * __builtin_ctz(rest);
            for (int lane = std::max(group, whole.first); lane <= std::min(group + 3, whole.last); ++lane) {
                const std::size_t cell = rowCell + static_cast<std::size_t>(lane);
                const double a = tile.variance[cell];
                const std::size_t at = s.whole.index(tile.x0 + lane + s.h + seed.dx, cy + seed.dy);
                const double b = s.whole.variance()[at];
                const double numerator = crossTerm(s.wholeN, sums[lane], tile.sx[cell], s.whole.sy()[at]);
                if (a > 0.0 && b > 0.0 && numerator > 0.0)
                    tile.floor[cell] =
                        std::max(tile.floor[cell], coefficientOf(numerator, a, b) - LagChoice::kTieReach);
            }
        }
    }

    // Offers one lag to the boxes of lattice row k. Groups of four lanes
    // from the first to the last with boxes: those whose shifted boxes all
    // lie whole are tested four lanes at a time (offerWholeGroups), the
    // others take the scalar rules lane by lane.
    OZK_AVX2 void offerRow(int k, int cy, const Lag& lag)
    {
        const std::uint32_t groups = m_tile.groups[static_cast<std::size_t>(k)];
        if (groups == 0)
            return;
        const int first = __builtin_ctz(groups);
        const int last = 31 - __builtin_clz(groups);
        const WholeLanes whole(m_search, m_tile, cy, lag);
        const int wholeFirst = std::max(first, (whole.first + 3) / 4);
        const int wholeLast = std::min(last, (whole.last + 1) / 4 - 1);
        if (wholeFirst > wholeLast) {
            for (int group = first; group <= last; ++group)
                offerClipped(k, cy, lag, groups, group);
            return;
        }
        for (int group = first; group < wholeFirst; ++group)
            offerClipped(k, cy, lag, groups, group);
        for (int group = wholeLast + 1; group <= last; ++group)
            offerClipped(k, cy, lag, groups, group);
        offerWholeGroups(k, cy, lag, groups & bitsFrom(wholeFirst) & ~bitsFrom(wholeLast + 1), wholeFirst);
    }

    // The boxes of one group of lattice row k, lane by lane.
    void offerClipped(int k, int cy, const Lag& lag, std::uint32_t groups, int group)
    {
        if ((groups >> group & 1u) == 0)
            return;
        const int lane = 4 * group;
        const std::size_t cell = static_cast<std::size_t>(k) * kLanes + static_cast<std::size_t>(lane);
        for (int i = 0; i < 4; ++i)
            if (m_tile.variance[cell + i] > 0.0)
                scoreClipped(m_search, m_tile, cell + i, m_tile.x0 + lane + i + m_h, cy, lag,
                             m_sums[static_cast<std::size_t>(lane + i)]);
    }

    // The groups `tested` of lattice row k, from group `firstGroup` on,
    // whose shifted boxes all lie whole, four lanes at a time, boxes or not
    // (a lane without one has an infinite bound, which no lag passes).
    OZK_AVX2 void offerWholeGroups(int k, int cy, const Lag& lag, std::uint32_t tested, int firstGroup)
    {
        const Search& s = m_search;
        Tile& tile = m_tile;
        const int dx = lag.dx;
        const int dy = lag.dy;
        const std::size_t rowCell = static_cast<std::size_t>(k) * kLanes;
        const double threshold = s.setup.correlationThreshold;
        const double* sums = m_sums.data();
        const __m256d n = _mm256_set1_pd(static_cast<double>(s.wholeN));
        // Everything from the first lane tested on.
        const int lane0 = 4 * firstGroup;
        const std::size_t at = s.whole.index(tile.x0 + lane0 + m_h + dx, cy + dy);
        const double* sy = s.whole.sy() + at;
        const double* b = s.whole.variance() + at;
        const double* root = s.whole.root() + at;
        const double* sx = tile.sx.data() + rowCell;
        const double* bound = tile.bound.data() + rowCell;
        // Runs of groups with boxes, gaps between them left out.
        std::uint32_t rest = tested;
        while (rest != 0) {
            const int runFirst = __builtin_ctz(rest);
            const std::uint32_t gaps = ~rest & bitsFrom(runFirst);
            const int runEnd = gaps == 0 ? 32 : __builtin_ctz(gaps);
            rest &= bitsFrom(runEnd);
            for (int lane = 4 * runFirst; lane < 4 * runEnd; lane += 4) {
                // crossTerm(n, sxy, sx, sy), as it is, above the bound: every c
                // that counts is, by the margin. A later variance term below 0
                // passes with c > 0 and is left out below.
                const __m256d numerator = _mm256_sub_pd(
                    _mm256_mul_pd(n, _mm256_loadu_pd(sums + lane)),
                    _mm256_mul_pd(_mm256_loadu_pd(sx + lane), _mm256_loadu_pd(sy + (lane - lane0))));
                const __m256d keep = _mm256_cmp_pd(
                    numerator,
                    _mm256_mul_pd(_mm256_loadu_pd(bound + lane), _mm256_loadu_pd(root + (lane - lane0))),
                    _CMP_GT_OQ);
                int mask = _mm256_movemask_pd(keep);
                if (mask == 0)
                    continue;
                alignas(32) double numerators[4];
                alignas(32) double bs[4];
                _mm256_store_pd(numerators, numerator);
                _mm256_storeu_pd(bs, _mm256_loadu_pd(b + (lane - lane0)));
                const std::size_t cell = rowCell + static_cast<std::size_t>(lane);
                // offerLag's rules for the lanes that pass, apart from it to keep
                // the numerators in registers.
                for (; mask != 0; mask &= mask - 1) {
                    const int i = __builtin_ctz(static_cast<unsigned>(mask));
                    if (!(bs[i] > 0.0))
                        continue;
                    LagChoice& choice = tile.choice[cell + i];
                    const double a = tile.variance[cell + i];
                    const double r = coefficientOf(numerators[i], a, bs[i]);
                    if (r >= threshold) {
                        choice.offer(r, dx, dy, lag.d);
                        tile.bound[cell + i] = boundOf(choice, threshold, tile.floor[cell + i], a);
                    }
                }
            }
        }
    }

    const Search& m_search;
    Tile& m_tile;
    const int* m_rows; // the centre rows of the tile's lattice rows
    int m_h;
    int m_boxWidth;
    int m_top; // the first raster row of the tile's boxes
    // Per raster row from m_top: its box-row products for one lag, kLanes.
    std::vector<std::int32_t> m_products;
    // The prefix sums of one raster row's products.
    std::vector<std::int32_t> m_prefix;
    // The box sums (cross products) of one lattice row for one lag.
    std::vector<double> m_sums;
    // The lanes each lattice row searches, and those each raster row's
    // products serve (the rows of its boxes), in eights.
    std::vector<LaneSpan> m_searched;
    std::vector<LaneSpan> m_served;
};

// Gates the boxes of one tile on one chunk of lattice rows, searches them
// and emits their vectors.
void searchJob(const Search& s, const int* rows, int rowCount, int tileIndex, const LocalVectorSink& sink)
{
    const LatticeSetup& setup = s.setup;
    const int h = s.h;
    // The tile's lattice columns.
    LatticeSetup columns = setup;
    const int start = tileIndex * kLanes;
    columns.xFirst = setup.xFirst + (start + setup.spacing - 1) / setup.spacing * setup.spacing;
    columns.xLast = std::min(setup.xLast, setup.xFirst + start + kLanes - 1);
    if (columns.xFirst > columns.xLast)
        return;
    const std::vector<ActiveBox> boxes =
        gateBoxes(s.prev, s.X, s.Y, columns, rows, static_cast<std::size_t>(rowCount));
    if (boxes.empty())
        return;
    Tile tile;
    tile.reset(rowCount);
    tile.x0 = setup.xFirst + start - h;
    // Lattice row and lane of a box in the tile.
    auto cellOf = [&](const ActiveBox& box) {
        const int k = (box.cy - rows[0]) / setup.spacing;
        return static_cast<std::size_t>(k) * kLanes + static_cast<std::size_t>(box.cx - h - tile.x0);
    };
    for (const ActiveBox& box : boxes) {
        const std::size_t cell = cellOf(box);
        const int k = static_cast<int>(cell / kLanes);
        const int lane = static_cast<int>(cell % kLanes);
        tile.variance[cell] = box.variance;
        tile.sx[cell] = box.sx;
        tile.n[cell] = box.n;
        // A variance term of 0 or less scores 0 for every lag: never searched.
        if (!(box.variance > 0.0))
            continue;
        tile.bound[cell] = boundOf(tile.choice[cell], setup.correlationThreshold, 0.0, box.variance);
        tile.groups[static_cast<std::size_t>(k)] |= 1u << (lane / 4);
        tile.kFirst = std::min(tile.kFirst, k);
        tile.kLast = std::max(tile.kLast, k);
    }
    if (tile.kLast < 0)
        return;
    TileWalk(s, tile, rows).run();
    for (const ActiveBox& box : boxes) {
        const LagChoice& choice = tile.choice[cellOf(box)];
        if (choice.best != 0.0)
            sink.emit(sink.context, box.cx, box.cy, choice.u, choice.v);
    }
}

// Whether every value lies in the range the kernels sum exactly; the
// largest earlier and later values (the later ones above 0) are returned.
bool valuesFit(const int* values, std::ptrdiff_t count, bool earlier, std::int64_t& largest,
               const parallel::Team& team)
{
    const std::ptrdiff_t grain = parallel::kGridGrain;
    // The largest value of each range, -1 where one does not fit.
    std::vector<std::int64_t> most(static_cast<std::size_t>((count + grain - 1) / grain), 0);
    parallel::forRanges(team, count, grain, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        std::int64_t m = 0;
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            const int v = values[i];
            if (v > kValueLimit || (earlier && v < 0)) {
                m = -1;
                break;
            }
            m = std::max<std::int64_t>(m, v);
        }
        most[static_cast<std::size_t>(begin / grain)] = m;
    });
    largest = 0;
    for (const std::int64_t m : most) {
        if (m < 0)
            return false;
        largest = std::max(largest, m);
    }
    return true;
}

Padded padRasters(const int* prev, const int* curr, int X, int Y, int h, int reachX, int reachY,
                  const parallel::Team& team)
{
    Padded padded;
    const int margin = kLanes + 2 * h + 16;
    padded.aStride = X + margin;
    padded.a = unset<std::int32_t>(static_cast<std::size_t>(padded.aStride) * Y);
    padded.padX = reachX;
    padded.padY = reachY;
    padded.bStride = X + 2 * reachX + margin;
    padded.b = unset<std::int32_t>(static_cast<std::size_t>(padded.bStride) * (Y + 2 * reachY));
    // Rows of the padded later raster, the earlier raster's alongside.
    inBands(0, Y + 2 * reachY, team, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const int y = r - reachY;
            std::int32_t* b = padded.b.get() + static_cast<std::ptrdiff_t>(r) * padded.bStride;
            if (y < 0 || y >= Y) {
                std::fill(b, b + padded.bStride, 0);
                continue;
            }
            const int* rowA = prev + static_cast<std::ptrdiff_t>(y) * X;
            const int* rowB = curr + static_cast<std::ptrdiff_t>(y) * X;
            std::int32_t* a = padded.a.get() + static_cast<std::ptrdiff_t>(y) * padded.aStride;
            std::copy(rowA, rowA + X, a);
            std::fill(a + X, a + padded.aStride, 0);
            std::fill(b, b + reachX, 0);
            for (int x = 0; x < X; ++x)
                b[reachX + x] = std::max(rowB[x], 0);
            std::fill(b + reachX + X, b + padded.bStride, 0);
        }
    });
    return padded;
}

} // namespace

ValueRange valueRangeOf(const int* prev, const int* curr, std::ptrdiff_t count, const parallel::Team& team)
{
    ValueRange range;
    range.fits = valuesFit(prev, count, true, range.largestEarlier, team) &&
        valuesFit(curr, count, false, range.largestLater, team);
    return range;
}

bool narrowRasters(const int* prev, const int* curr, int X, int Y, int padding,
                   std::vector<std::int16_t>& earlier, std::vector<std::int16_t>& later, int& blocksIn32Bits,
                   const parallel::Team& team, const ValueRange* range)
{
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(X) * Y;
    earlier.clear();
    later.clear();
    blocksIn32Bits = 1;
    if (!vectorSearchAvailable())
        return false;
    const ValueRange values = range != nullptr ? *range : valueRangeOf(prev, curr, count, team);
    if (!values.fits)
        return false;
    const std::int64_t largestA = values.largestEarlier;
    const std::int64_t largestB = values.largestLater;
    const std::size_t stride = static_cast<std::size_t>(X) + 2 * static_cast<std::size_t>(padding);
    earlier.resize(stride * static_cast<std::size_t>(Y));
    later.resize(stride * static_cast<std::size_t>(Y));
    parallel::runParallel(team, Y, [&](int y) {
        std::int16_t* a = earlier.data() + stride * static_cast<std::size_t>(y) + padding;
        std::int16_t* b = later.data() + stride * static_cast<std::size_t>(y) + padding;
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * X;
        for (int x = 0; x < X; ++x) {
            a[x] = static_cast<std::int16_t>(prev[row + x]);
            b[x] = static_cast<std::int16_t>(std::max(curr[row + x], 0));
        }
    });
    // A pair of products is at most 2 x 32767 x 32767, below 2^31.
    const std::int64_t largestPair = std::max<std::int64_t>(1, 2 * largestA * largestB);
    blocksIn32Bits = static_cast<int>(
        std::min<std::int64_t>(kMostBlocksIn32Bits, std::numeric_limits<std::int32_t>::max() / largestPair));
    return true;
}

// wide[k] += pairs[k] in 64 bits, and pairs[k] = 0, for k < count.
OZK_AVX2 inline void widen(__m256i* pairs, std::int64_t (*wide)[4], int count)
{
    for (int k = 0; k < count; ++k) {
        __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide[k]));
        w = _mm256_add_epi64(w, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(pairs[k])));
        w = _mm256_add_epi64(w, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(pairs[k], 1)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(wide[k]), w);
        pairs[k] = _mm256_setzero_si256();
    }
}

// Each lag's lanes add up pairs of products over blocksIn32Bits blocks of
// 16 in 32 bits, then in 64 bits.
OZK_AVX2 void crossProductsOfLagRow(const std::int16_t* a, const std::int16_t* b, const int* stretches,
                                    int stretchCount, int dxFirst, int lagCount, int blocksIn32Bits,
                                    std::int64_t* out)
{
    constexpr int kGroup = 8; // lags at a time, the earlier values loaded once for them
    for (int g = 0; g < lagCount; g += kGroup) {
        const std::int16_t* shifted = b + dxFirst + g;
        __m256i pairs[kGroup];
        alignas(32) std::int64_t wide[kGroup][4] = {};
        for (int k = 0; k < kGroup; ++k)
            pairs[k] = _mm256_setzero_si256();
        int blocks = 0;
        for (int s = 0; s < stretchCount; ++s) {
            for (int x = stretches[2 * s]; x < stretches[2 * s + 1]; x += 16) {
                const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
                for (int k = 0; k < kGroup; ++k)
                    pairs[k] = _mm256_add_epi32(
                        pairs[k],
                        _mm256_madd_epi16(
                            values, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifted + x + k))));
                if (++blocks == blocksIn32Bits) {
                    widen(pairs, wide, kGroup);
                    blocks = 0;
                }
            }
        }
        widen(pairs, wide, kGroup);
        for (int k = 0; k < std::min(kGroup, lagCount - g); ++k)
            out[g + k] += wide[k][0] + wide[k][1] + wide[k][2] + wide[k][3];
    }
}

bool vectorSearchAvailable()
{
    static const bool available = [] {
        // The CPU model may not be read yet when called from a constructor.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

bool vectorLocalSearch(const int* prev, const int* curr, int X, int Y, const LatticeSetup& setup,
                       const parallel::Team& team, const LocalVectorSink& sink, int hintU, int hintV,
                       const LaterSums* shared, const ValueRange* range)
{
    if (!vectorSearchAvailable())
        return false;
    const int h = setup.halfBox;
    if (!(setup.correlationThreshold > 0.0) || h < 1 || setup.spacing < 1 || setup.speedLimit < 1)
        return false;
    if (setup.xFirst > setup.xLast || setup.yFirst > setup.yLast)
        return true; // no lattice box
    // Every lattice box lies whole in the raster.
    if (setup.xFirst < h || setup.xLast > X - h || setup.yFirst < h || setup.yLast > Y - h)
        return false;
    const ValueRange values =
        range != nullptr ? *range : valueRangeOf(prev, curr, static_cast<std::ptrdiff_t>(X) * Y, team);
    if (!values.fits)
        return false;
    // A box row's sum is at most the largest row.
    const std::int64_t largestRow =
        std::max<std::int64_t>(1, 2 * h * values.largestEarlier * values.largestLater);
    if (largestRow > std::numeric_limits<std::int32_t>::max())
        return false;

    const LocalLags local(setup, X, Y);
    std::optional<LaterSums> own;
    const LaterSums& later = shared != nullptr ? *shared : own.emplace(curr, X, Y, team);
    const Search s(prev, curr, X, Y, setup, local, later, largestRow, hintU, hintV, team);
    // Tiles of chunks of lattice rows, each gated and searched on a worker
    // thread.
    const int rowsPerChunk = kChunkRowsShared;
    const int chunkCount = static_cast<int>((s.centreRows.size() + rowsPerChunk - 1) / rowsPerChunk);
    const int tileCount = (setup.xLast - setup.xFirst) / kLanes + 1;
    parallel::runParallel(team, chunkCount * tileCount, [&](int job) {
        const std::size_t first = static_cast<std::size_t>(job / tileCount) * rowsPerChunk;
        const std::size_t last = std::min(s.centreRows.size(), first + rowsPerChunk);
        searchJob(s, s.centreRows.data() + first, static_cast<int>(last - first), job % tileCount, sink);
    });
    return true;
}

} // namespace detail
} // namespace ozk
