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
// not thread-safe: every open input file and every whole write holds one
// process-wide lock.

#include <ozk/input_bytes.h>

#include <boost/multi_array.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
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

// Counts the rasters and cells of a sequence against the bounds above.
class SequenceBudget {
public:
    SequenceBudget() = default;
    // Starts from what `held` already holds.
    explicit SequenceBudget(const std::vector<Raster>& held);
    // Starts from `rasters` rasters of `cells` cells in all.
    SequenceBudget(std::size_t rasters, std::uint64_t cells) : m_rasters(rasters), m_cells(cells) { }
    // Adds `frames` rasters of rows x columns; throws RasterSizeError, and
    // adds nothing, when that would exceed a bound.
    void reserve(std::size_t frames, std::size_t rows, std::size_t columns);
    std::size_t rasters() const { return m_rasters; }
    std::uint64_t cells() const { return m_cells; }

private:
    std::size_t m_rasters = 0;
    std::uint64_t m_cells = 0;
};

// Receives what the reader finds in a file, for progress reports.
class NetcdfReadListener {
public:
    virtual ~NetcdfReadListener();
    // A variable whose name is in the set, before its dimensions.
    virtual void variable(const std::string& name, int type, int ndims, int natts) = 0;
    virtual void dimension(const std::string& name, int dimid, std::size_t length) = 0;
};

// Where one raster of a file lies: a 2-D variable, or one frame of a 3-D one.
struct RasterSlot {
    int varid = 0;
    int ndims = 0;
    std::size_t frame = 0;
    std::size_t rows = 0;
    std::size_t columns = 0;
};

// One input file, open for reading its rasters from its bytes in memory.
// The header of a file in a classic format is walked before the library
// opens the file, so that a header declaring more than the file holds never
// reaches the library. Holds the process-wide lock of the library while
// open.
class NetcdfRasterFile {
public:
    explicit NetcdfRasterFile(InputBytes input);
    ~NetcdfRasterFile();
    NetcdfRasterFile(const NetcdfRasterFile&) = delete;
    NetcdfRasterFile& operator=(const NetcdfRasterFile&) = delete;

    // The rasters of the variables named in `names`, in sequence order; each
    // is added to `budget` before the next variable is looked at.
    std::vector<RasterSlot> slots(const std::set<std::string>& names, SequenceBudget& budget,
                                  NetcdfReadListener* listener = nullptr);
    // Fills `data` (slot.rows * slot.columns values, row after row).
    void read(const RasterSlot& slot, double* data);
    void close();

private:
    InputBytes m_input;
    std::unique_lock<std::mutex> m_lock;
    int m_ncid = -1;
    bool m_open = false;
};

// Appends the rasters of one file to `rasters` (oldest first): the slots of
// the whole file first, then their values. The file is read into memory
// (InputBytes) and opened from there, as a reader process opens it. Rasters appended before a failure
// stay in the sequence. The bounds count what the sequence already holds.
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
