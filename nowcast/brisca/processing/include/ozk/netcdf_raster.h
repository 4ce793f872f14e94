#pragma once
// Reflectivity rasters in, motion-field rasters out, through the NetCDF
// library. Shared by the service's request processing and by marovel.
//
//   #include <ozk/netcdf_raster.h>       (target ozk_netcdf_raster)
//
// Input: every variable whose name is in `names` (exact, case-sensitive)
// with two dimensions (y, x) gives one raster, with three dimensions
// (time, y, x) one raster per frame; other ranks are skipped. Variables are
// taken in ascending id. Values are read as doubles; no attribute is applied.
//
// Output: dimensions "y" and "x", one NC_DOUBLE variable over (y, x) per
// name, each with the text attribute "Units" = "Grid/Time".
//
// NetCDF failures are thrown as the library's `int` status. The library is
// not thread-safe: every whole read and every whole write holds one
// process-wide lock.

#include <boost/multi_array.hpp>

#include <cstddef>
#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace ozk {

using Raster = boost::multi_array<double, 2>;

// Bounds on what one raster sequence may hold, checked before anything is
// allocated: a small compressed file can declare huge variables.
constexpr std::uint64_t kMaxSequenceCells = std::uint64_t(4) * 4096 * 4096;
constexpr std::size_t kMaxSequenceRasters = 4096;

// Thrown when the rasters of a sequence would exceed the bounds above.
// Derives from std::bad_alloc: it is refused the way an allocation failure is.
class RasterSizeError : public std::bad_alloc {
public:
    const char* what() const noexcept override;
};

// Receives what the reader finds in a file, for progress reports.
class NetcdfReadListener {
public:
    virtual ~NetcdfReadListener();
    // A variable whose name is in the set, before its dimensions.
    virtual void variable(const std::string& name, int type, int ndims, int natts) = 0;
    virtual void dimension(const std::string& name, int dimid, std::size_t length) = 0;
};

// Appends the rasters of one file to `rasters` (oldest first). Rasters
// appended before a failure stay in the sequence. The bounds count what the
// sequence already holds.
void readNetcdfRasters(const std::string& path, const std::set<std::string>& names,
                       std::vector<Raster>& rasters, NetcdfReadListener* listener = nullptr);

enum class NetcdfFormat { Classic, Netcdf4 };

enum class OnWriteFailure { KeepFile, RemoveFile };

// Writes `rasters` under `names` (same count, one shape) into a new file that
// replaces any existing one. After a failure the file stays as far as it was
// written, or is removed (only if it is a regular file) with RemoveFile.
void writeNetcdfRasters(const std::string& path, const std::vector<Raster>& rasters,
                        const std::vector<std::string>& names, NetcdfFormat format,
                        OnWriteFailure onFailure = OnWriteFailure::KeepFile);

} // namespace ozk
