#pragma once
// Synthetic radar reflectivity sequences: echo blobs that move, grow and
// decay over a weak background, deterministic from a seed. For tests,
// benchmarks and examples.

#include <boost/multi_array.hpp>

#include <cstdint>
#include <vector>

namespace ozk {
namespace sample {

using Raster = boost::multi_array<double, 2>;

struct SequenceOptions {
    int width = 256;
    int height = 256;
    int frames = 2;
    std::uint32_t seed = 1;
    // Fraction of the first frame to cover with echo at or above `threshold` dBZ.
    double coverage = 0.25;
    double threshold = 10.0;
};

// Frames oldest first, each of shape [height][width], values in dBZ.
std::vector<Raster> makeReflectivitySequence(const SequenceOptions& options);

// Fraction of the raster's elements at or above the threshold.
double coverageAbove(const Raster& raster, double threshold);

} // namespace sample
} // namespace ozk
