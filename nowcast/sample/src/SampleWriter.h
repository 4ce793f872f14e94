#pragma once
// Writes a reflectivity sequence to NetCDF files.

#include <ozk/sample/ReflectivitySequence.h>

#include <string>
#include <vector>

namespace ozk {
namespace sample {

enum class Layout { OneFilePerFrame, TimeSeries };
enum class Format { Classic, Netcdf4 };

// Writes the frames as the variable "reflectivity": one (time, y, x) file
// at `path`, or one (y, x) file per frame named after `path` with the frame
// number before the extension. Returns the names of the files written.
// Throws std::runtime_error with the library's message on failure.
std::vector<std::string> writeSequence(const std::string& path, const std::vector<Raster>& frames,
                                       Layout layout, Format format);

// Name of frame `index` of a one-file-per-frame sequence.
std::string frameFileName(const std::string& path, int index);

} // namespace sample
} // namespace ozk
