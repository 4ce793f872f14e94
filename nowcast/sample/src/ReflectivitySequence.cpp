/*
 * Builds each frame from two layers: a weak noise background, then elliptical echoes drawn over
 * it. The random draws are all made before the first frame: a common drift, then blobs until their
 * estimated areas reach the wanted coverage. A frame is computed from these fixed values and its
 * index, not from the frame before it. Noise comes from hashing lattice coordinates with a key, so
 * it takes nothing from the random generator.
 */
#include <ozk/sample/ReflectivitySequence.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace ozk {
namespace sample {

namespace {

// Smooth value noise in [0, 1), fixed by a key: a hashed lattice every
// `cell` units, interpolated bilinearly.
class ValueNoise {
public:
    ValueNoise(std::uint32_t key, double cell) : m_key(key), m_cell(cell) { }

    // Rounding down, not toward zero, keeps the pattern continuous across 0, which matters because
    // blob offsets and drifted coordinates go negative. With a cell of 4, x = -1 gives gx = -0.25,
    // lattice column -1 and a fraction of 0.75, which smooth turns into 0.84375.
    double at(double x, double y) const
    {
        const double gx = x / m_cell;
        const double gy = y / m_cell;
        const double fx = std::floor(gx);
        const double fy = std::floor(gy);
        const long ix = static_cast<long>(fx);
        const long iy = static_cast<long>(fy);
        const double tx = smooth(gx - fx);
        const double ty = smooth(gy - fy);
        const double top = lattice(ix, iy) * (1 - tx) + lattice(ix + 1, iy) * tx;
        const double bottom = lattice(ix, iy + 1) * (1 - tx) + lattice(ix + 1, iy + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    }

private:
    // The slope is 0 at t = 0 and t = 1, so neighbouring lattice cells join without a crease.
    static double smooth(double t) { return t * t * (3 - 2 * t); }

    double lattice(long x, long y) const
    {
        // The casts wrap modulo 2^32, so negative lattice coordinates hash as well as positive
        // ones.
        std::uint32_t h =
            m_key ^ static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        h *= 0x846ca68bu;
        h ^= h >> 16;
        // The top 24 bits divided by 2^24 stay below 1.
        return (h >> 8) / 16777216.0;
    }

    std::uint32_t m_key;
    double m_cell;
};

// One echo: an elliptical bell whose texture moves with it.
struct Blob {
    double x;
    double y;
    double u; // cells per frame
    double v;
    double radius;     // cells, along the major axis
    double aspect;     // minor / major axis
    double angle;      // orientation of the major axis
    double peak;       // dBZ
    double growth;     // factor on radius and peak per frame
    std::uint32_t key; // texture

    // Area at or above `threshold` in the first frame, ignoring overlaps.
    double area(double threshold) const
    {
        if (peak <= threshold)
            return 0.0;
        // The bell peak * exp(-r^2) meets the threshold at r^2 = ln(peak / threshold), which
        // bounds an ellipse. Radius 20, aspect 0.5, peak 40 and threshold 10 give 628.3 * 1.386,
        // about 871 cells. Texture is left out of the estimate.
        return 3.141592653589793 * radius * radius * aspect * std::log(peak / threshold);
    }
};

// The order of the draws is part of the result: adding, removing or swapping one changes every
// sequence made from a given seed.
Blob randomBlob(std::mt19937& random, const SequenceOptions& o, double driftU, double driftV)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double scale = std::min(o.width, o.height);
    Blob blob;
    blob.x = unit(random) * o.width;
    blob.y = unit(random) * o.height;
    blob.u = driftU + (unit(random) - 0.5) * 2.0;
    blob.v = driftV + (unit(random) - 0.5) * 2.0;
    blob.radius = scale * (0.03 + 0.09 * unit(random));
    blob.aspect = 0.45 + 0.55 * unit(random);
    blob.angle = unit(random) * 3.141592653589793;
    blob.peak = 30.0 + 30.0 * unit(random);
    blob.growth = 0.93 + 0.14 * unit(random);
    blob.key = static_cast<std::uint32_t>(random());
    return blob;
}

// Derives the blob's state at a frame directly from its first-frame values. The larger value wins
// in each cell, so overlapping blobs do not add up and their drawing order does not matter.
void drawBlob(const Blob& blob, int frame, double threshold, Raster& raster)
{
    const int height = static_cast<int>(raster.shape()[0]);
    const int width = static_cast<int>(raster.shape()[1]);
    const double factor = std::pow(blob.growth, frame);
    const double cx = blob.x + blob.u * frame;
    const double cy = blob.y + blob.v * frame;
    const double major = blob.radius * factor;
    const double minor = major * blob.aspect;
    const double peak = blob.peak * factor;
    // Beyond this distance the bell lies well below the threshold.
    const double reach = major * std::sqrt(std::log(std::max(peak, 2.0) / (0.25 * threshold + 1e-9)) + 1.0);
    const double c = std::cos(blob.angle);
    const double s = std::sin(blob.angle);
    const ValueNoise coarse(blob.key, std::max(4.0, blob.radius / 3.0));
    const ValueNoise fine(blob.key * 2654435761u + 1u, 3.0);
    // Clipping to the raster leaves an empty range for a blob that has drifted wholly outside, so
    // nothing is drawn.
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + reach)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            const double a = (dx * c + dy * s) / major;
            const double b = (-dx * s + dy * c) / minor;
            const double bell = std::exp(-(a * a + b * b));
            // Texture in the blob's own frame, so that it moves with the blob.
            const double texture = 0.7 + 0.25 * coarse.at(dx, dy) + 0.1 * fine.at(dx, dy);
            const double value = peak * bell * texture;
            if (value > raster[y][x])
                raster[y][x] = value;
        }
    }
}

} // namespace

std::vector<Raster> makeReflectivitySequence(const SequenceOptions& o)
{
    if (o.width <= 0 || o.height <= 0 || o.frames <= 0)
        throw std::invalid_argument("width, height and frame count must be above 0");
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A common drift of a few cells per frame, as under a steering wind.
    const double speed = 1.5 + 2.5 * unit(random);
    const double heading = unit(random) * 2.0 * 3.141592653589793;
    const double driftU = speed * std::cos(heading);
    const double driftV = speed * std::sin(heading);

    // Add blobs until their areas, with an allowance for overlap, reach the
    // wanted coverage.
    std::vector<Blob> blobs;
    // For 256 x 256 and a coverage of 0.25 this is 19660.8 cells.
    const double wanted = o.coverage * o.width * o.height * 1.2;
    double covered = 0.0;
    // Peaks stay below 60 dBZ, so with a threshold of 60 or more each area is 0 and only the blob
    // limit ends the loop.
    while (covered < wanted && blobs.size() < 10000) {
        blobs.push_back(randomBlob(random, o, driftU, driftV));
        covered += blobs.back().area(o.threshold) * 0.9;
    }

    std::vector<Raster> frames;
    frames.reserve(static_cast<std::size_t>(o.frames));
    const ValueNoise background(o.seed ^ 0x5bd1e995u, 7.0);
    for (int f = 0; f < o.frames; ++f) {
        Raster raster(boost::extents[o.height][o.width]);
        // The background spans -10 to 2 dBZ and is sampled upstream, so it travels with the common
        // drift. It has to be filled in before the blobs, since it overwrites each cell.
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x)
                raster[y][x] = -10.0 + 12.0 * background.at(x - driftU * f, y - driftV * f);
        for (const Blob& blob : blobs)
            drawBlob(blob, f, o.threshold, raster);
        frames.push_back(std::move(raster));
    }
    return frames;
}

double coverageAbove(const Raster& raster, double threshold)
{
    // An empty raster would otherwise divide 0 by 0.
    if (raster.num_elements() == 0)
        return 0.0;
    const auto above = std::count_if(raster.data(), raster.data() + raster.num_elements(),
                                     [threshold](double v) { return v >= threshold; });
    return static_cast<double>(above) / static_cast<double>(raster.num_elements());
}

} // namespace sample
} // namespace ozk
