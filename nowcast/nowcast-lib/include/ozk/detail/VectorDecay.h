#pragma once
// The spatial decay with AVX2 kernels (defined in src/VectorDecay.cpp,
// target tarrow_vector): each target gathers its sources in the order in
// which the straightforward spreading adds them (source rows ascending,
// columns ascending), one rounded multiplication and one rounded addition
// per source, in registers, for sixteen neighbouring targets at a time.

#include <cstddef>
#include <vector>

namespace ozk {
namespace detail {

// Sources of one band of target rows, zero beyond the raster: per source
// row, the flag (1 where the source spreads, 0 elsewhere) and the vector
// (0 where the flag is 0) of every column, and which sources spread one
// uniform vector (the global vector, which fills every place without a
// local one).
class DecaySources {
public:
    // Source rows [firstRow, lastRow), columns reaching `left` to their
    // left and `right` to their right.
    DecaySources(int columns, int firstRow, int lastRow, int left, int right, double uniformU,
                 double uniformV);

    // Sets row m from the fill flags (FillFlag) and the working vectors of
    // that row; true when every source of the row spreads.
    bool setRow(int m, const int* flags, const double* u, const double* v);

    // Whether the sources of row m in columns [from, to) all spread the
    // uniform vector, to the bit.
    bool uniform(int m, int from, int to) const;

    const double* flags(int m) const { return row(m, 0); }
    const double* u(int m) const { return row(m, 1); }
    const double* v(int m) const { return row(m, 2); }

private:
    std::size_t offset(int m, int which) const
    {
        return (static_cast<std::size_t>(m - m_firstRow) * 3 + which) * m_stride + m_right;
    }
    const double* row(int m, int which) const { return m_values.data() + offset(m, which); }
    double* row(int m, int which) { return m_values.data() + offset(m, which); }

    int m_columns;
    int m_firstRow;
    int m_right;
    std::size_t m_stride;
    std::vector<double> m_values;
    double m_uniformU;
    double m_uniformV;
    std::vector<int> m_others; // per row, the count of other sources before each column
};

// What a target gathers from sources that all spread and lie in the raster,
// starting from 0: its sum of weights, and its weighted vector where every
// source holds the uniform vector.
struct DecayWhole {
    double weights;
    double u;
    double v;
};

// Adds to the targets (sums, u and v) of target row y of a raster `columns`
// wide the weighted sources of rows [m0, m1): the weight of the offset
// (ox, oy), target minus source, at weights[(oy + up) * weightStride + ox +
// left], for ox from -left to right. Only to be called where
// vectorSearchAvailable(). With `whole`, every source of rows [m0, m1)
// spreads, the targets start at 0, and a target whose sources all lie in
// the raster takes whole->weights as its sum of weights, and whole->u and
// whole->v where they all hold the uniform vector.
void gatherDecayRow(double* sums, double* u, double* v, int columns, int y, int m0, int m1,
                    const DecaySources& sources, const double* weights, std::ptrdiff_t weightStride, int up,
                    int left, int right, const DecayWhole* whole = nullptr);

// start plus weight * value for every source of rows [m0, m1) in the raster,
// the same additions in the same order as gatherDecayRow's for a target of
// row y whose sources all hold `value` (1 for the flags).
double decayGathered(double start, double value, int y, int m0, int m1, const double* weights,
                     std::ptrdiff_t weightStride, int up, int left, int right);

} // namespace detail
} // namespace ozk
