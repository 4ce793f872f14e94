/*
 * Checks a series of rasters, runs TREC on the last two and appends the motion fields to the
 * caller's vector, X before Y. All input checks come before the search, so rejected input leaves
 * that vector untouched. The time stamps are only counted, never read.
 */
#include <ozk/Correlator.h>

#include <ozk/Grid.h>
#include <ozk/TrecAlgorithm.h>
#include <ozk/WorkerPool.h>

#include <algorithm>
#include <stdexcept>

namespace ozk {

namespace {

using detail::parallel::Team;

// Appends a copy of the field, made in place: a multi_array has no move.
void append(const Team& team, const Grid<double>& field, std::vector<boost::multi_array<double, 2>>& out)
{
    // Rows come first: a field 3 wide and 2 high becomes [2][3].
    out.emplace_back(boost::extents[field.sizeY()][field.sizeX()]);
    detail::parallel::copyOn(team, field.getGrid(), field.size(), out.back().data());
}

} // namespace

void Correlator::run(boost::uuids::uuid, const std::vector<boost::multi_array<double, 2>>& rasters,
                     const std::vector<unsigned int>& stamps, std::vector<boost::multi_array<double, 2>>& out)
{
    if (rasters.size() != stamps.size())
        throw std::runtime_error("Number of time-stamps does not match number of rasters");
    // An empty series skips this loop, so front() is not reached; the count check below rejects
    // it.
    for (const auto& raster : rasters)
        if (raster.shape()[0] != rasters.front().shape()[0] ||
            raster.shape()[1] != rasters.front().shape()[1])
            throw std::runtime_error("Input rasters dimensions mismatch");
    // The cast also yields null when m_config itself is null.
    const TrecConf* conf = dynamic_cast<const TrecConf*>(m_config);
    if (conf == nullptr)
        throw std::runtime_error("Unknown algorithm");
    const std::size_t frame_count = rasters.size();
    if (frame_count < 2)
        throw std::runtime_error("At least two rasters are required");

    // Of five rasters, indices 3 and 4 are compared.
    const auto& prevRaster = rasters[frame_count - 2];
    const auto& currRaster = rasters[frame_count - 1];
    const int width = static_cast<int>(currRaster.shape()[1]);
    const int height = static_cast<int>(currRaster.shape()[0]);
    TrecAlgorithm algorithm(width, height, *conf);
    const Team team{conf->m_threads == 1 ? nullptr : &WorkerPool::shared(), conf->m_threads};
    algorithm.runTrec(prevRaster.data(), currRaster.data());

    // Reserving for both keeps the appends from reallocating and copying arrays already held.
    out.reserve(out.size() + 2);
    append(team, *algorithm.getMotionFieldPointerX(), out);
    try {
        append(team, *algorithm.getMotionFieldPointerY(), out);
    } catch (...) {
        // If allocating the Y array fails, the last element is X; dropping it restores the
        // caller's vector.
        out.pop_back();
        throw;
    }
}

} // namespace ozk
