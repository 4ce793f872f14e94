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
// (0 where the flag is 0) of every column.
class DecaySources {
public:
    // Source rows [firstRow, lastRow), columns reaching `left` to their
    // left and `right` to their right.
    DecaySources(int columns, int firstRow, int lastRow, int left, int right);

    // Sets row m from the fill flags (FillFlag) and the working vectors of
    // that row; true when every source of the row spreads.
    bool setRow(int m, const int* flags, const double* u, const double* v);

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
};

// Adds to the targets (sums, u and v) of target row y of a raster `columns`
// wide the weighted sources of rows [m0, m1): the weight of the offset
// (ox, oy), target minus source, at weights[(oy + up) * weightStride + ox +
// left], for ox from -left to right. Only to be called where
// vectorSearchAvailable(). With `wholeSum`, every source of rows [m0, m1)
// spreads and a target whose sources all lie in the raster takes
// *wholeSum as its sum of weights (see decayWeightSum).
void gatherDecayRow(double* sums, double* u, double* v, int columns, int y, int m0, int m1,
                    const DecaySources& sources, const double* weights, std::ptrdiff_t weightStride, int up,
                    int left, int right, const double* wholeSum = nullptr);

// The sum of weights that a target of row y, starting at `start`, gathers
// from sources of rows [m0, m1) that all spread and lie in the raster: the
// same additions, in the same order, as gatherDecayRow's.
double decayWeightSum(double start, int y, int m0, int m1, const double* weights, std::ptrdiff_t weightStride,
                      int up, int left, int right);

} // namespace detail
} // namespace ozk
