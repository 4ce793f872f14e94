/*
 * Reads rasters of doubles from a NetCDF file held in memory and writes rasters to a NetCDF file
 * on disk. For reading, slots() lists one slot per frame of each wanted variable and charges them
 * to a budget before memory for them is taken; read() then fills one raster per slot. A
 * NetcdfRasterFile holds the process-wide mutex while it lives, and writeNetcdfRasters() takes the
 * same one, so a thread must not write while it still has such a file. A failed library call
 * leaves as a thrown int, the NetCDF status.
 */
#include <ozk/netcdf_raster.h>

#include "classic_extent.h"

#include <ozk/detail/Require.h>

#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_mem.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace ozk {

namespace {

// Bytes the library moves per write call on a classic file; its default,
// the file system's block size, takes thousands of calls a raster.
constexpr std::size_t kClassicChunkBytes = std::size_t(1) << 18;

// One lock for the whole process, since the NetCDF library is not thread-safe, not even for calls
// on different files.
std::mutex& netcdfMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The NetCDF library turns off HDF5's printing of its error stack only on
// the thread that initialises it; on every other thread a NetCDF-4 file
// would write HDF5 diagnostics to standard error, even for lookups that are
// expected to fail. Failures are reported through the NetCDF statuses.
void silenceHdf5OnThisThread()
{
    thread_local bool silenced = false;
    if (!silenced) {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        silenced = true;
    }
}

void check(int status)
{
    if (status != NC_NOERR) {
        throw status;
    }
}

// An open NetCDF id, closed on scope exit unless close() already did.
class NcHandle {
public:
    NcHandle() = default;
    NcHandle(const NcHandle&) = delete;
    NcHandle& operator=(const NcHandle&) = delete;
    ~NcHandle()
    {
        if (m_open) {
            nc_close(m_id);
        }
    }
    void opened(int id)
    {
        m_id = id;
        m_open = true;
    }
    int id() const { return m_id; }
    void close()
    {
        // Cleared first: if nc_close fails, check() throws, and the destructor must not close the
        // id a second time. The status matters here, as buffered data may be written only at the
        // close.
        m_open = false;
        check(nc_close(m_id));
    }

private:
    int m_id = -1;
    bool m_open = false;
};

// The shape of a variable of two or three dimensions: frames (1 for two),
// rows and columns; other ranks give no raster.
struct VariableShape {
    std::size_t frames = 0;
    std::size_t rows = 0;
    std::size_t columns = 0;
};

VariableShape inquireShape(int ncid, int ndims, const int* dimids, NetcdfReadListener* listener)
{
    VariableShape shape;
    std::size_t lengths[2] = {0, 0};
    for (int p = 0; p < ndims; ++p) {
        char dimname[NC_MAX_NAME + 1] = {0};
        std::size_t length = 0;
        check(nc_inq_dimname(ncid, dimids[p], dimname));
        check(nc_inq_dimlen(ncid, dimids[p], &length));
        if (listener != nullptr) {
            listener->dimension(dimname, dimids[p], length);
        }
        // The last two dimensions are rows and columns, and the first of three is the frames. For
        // lengths 12, 900, 700, p = 0 sets frames to 12, p = 1 fills lengths[0] with 900 and p = 2
        // fills lengths[1] with 700. For any other rank frames stays 0, so slots() adds nothing.
        if (p >= ndims - 2 && (ndims == 2 || ndims == 3)) {
            lengths[p - ndims + 2] = length;
        } else if (ndims == 3 && p == 0) {
            shape.frames = length;
        }
    }
    if (ndims == 2) {
        shape.frames = 1;
    }
    shape.rows = lengths[0];
    shape.columns = lengths[1];
    return shape;
}

bool isRegularFile(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link or a device such as /dev/null does not
    // count as regular and is left in place after a failed write.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void writeOpen(NcHandle& file, const std::vector<Raster>& rasters, const std::vector<std::string>& names)
{
    const int ncid = file.id();
    const std::size_t rows = rasters[0].shape()[0];
    const std::size_t columns = rasters[0].shape()[1];
    int dim_y = 0;
    int dim_x = 0;
    check(nc_def_dim(ncid, "y", rows, &dim_y));
    check(nc_def_dim(ncid, "x", columns, &dim_x));
    std::vector<int> varids(names.size());
    const int dims[2] = {dim_y, dim_x};
    for (std::size_t i = 0; i < names.size(); ++i) {
        check(nc_def_var(ncid, names[i].c_str(), NC_DOUBLE, 2, dims, &varids[i]));
        // The length is that of the text without its terminating null.
        check(nc_put_att_text(ncid, varids[i], "Units", 9, "Grid/Time"));
    }
    // Ends define mode; a classic file takes no data before this.
    check(nc_enddef(ncid));
    for (std::size_t i = 0; i < rasters.size(); ++i) {
        check(nc_put_var_double(ncid, varids[i], rasters[i].data()));
    }
    file.close();
}

} // namespace

const char* RasterSizeError::what() const noexcept
{
    return "input rasters exceed the size limit";
}

NetcdfReadListener::~NetcdfReadListener() = default;

// Starts from the rasters the caller already holds, so the limits apply to the whole sequence and
// not to each file.
SequenceBudget::SequenceBudget(const std::vector<Raster>& held) : m_rasters(held.size())
{
    for (const Raster& raster : held) {
        m_cells += raster.num_elements();
    }
}

void SequenceBudget::reserve(std::size_t frames, std::size_t rows, std::size_t columns)
{
    // The min keeps the subtraction from wrapping below zero when the rasters already held exceed
    // the limit; the room is then 0.
    if (frames > kMaxSequenceRasters - std::min(m_rasters, kMaxSequenceRasters)) {
        throw RasterSizeError();
    }
    const std::uint64_t room = kMaxSequenceCells - std::min(m_cells, kMaxSequenceCells);
    // Divides instead of multiplying, so that huge declared dimensions cannot overflow. With room
    // for 100 cells, 3 frames of 5 by 10 pass the first test (5 <= 100 / 10) but not the second
    // (50 > 100 / 3 = 33). The zero checks guard the divisions; an empty shape costs no cells,
    // though its frames still count as rasters.
    if (rows != 0 && columns != 0 && frames != 0 &&
        (rows > room / columns || rows * columns > room / frames)) {
        throw RasterSizeError();
    }
    m_rasters += frames;
    m_cells += std::uint64_t(frames) * rows * columns;
}

NetcdfRasterFile::NetcdfRasterFile(InputBytes input) : m_input(std::move(input)), m_lock(netcdfMutex())
{
    silenceHdf5OnThisThread();
    const bool zerosAfter = detail::checkClassicHeader(m_input.data(), m_input.size());
    // The extra bytes are the zeros that InputBytes keeps behind its data, so the library still
    // reads inside the buffer. m_input has to stay alive and unchanged until the id is closed.
    const std::size_t shown = m_input.size() + (zerosAfter ? InputBytes::kZeroTail : 0);
    // Locked: the library reads the bytes where they are, and copies none.
    NC_memio memory{shown, m_input.data(), NC_MEMIO_LOCKED};
    check(nc_open_memio("input", NC_NOWRITE, &memory, &m_ncid));
    m_open = true;
}

NetcdfRasterFile::~NetcdfRasterFile()
{
    if (m_open) {
        nc_close(m_ncid);
    }
}

std::vector<RasterSlot> NetcdfRasterFile::slots(const std::set<std::string>& names, SequenceBudget& budget,
                                                NetcdfReadListener* listener)
{
    std::vector<RasterSlot> found;
    // Variable ids count up from 0 without gaps, so the first id that cannot be inquired ends the
    // list.
    for (int varid = 0;; ++varid) {
        char name[NC_MAX_NAME + 1] = {0};
        nc_type type = NC_NAT;
        int ndims = 0;
        int dimids[NC_MAX_VAR_DIMS];
        int natts = 0;
        if (nc_inq_var(m_ncid, varid, name, &type, &ndims, dimids, &natts) != NC_NOERR) {
            break;
        }
        if (names.count(name) == 0) {
            continue;
        }
        if (listener != nullptr) {
            listener->variable(name, type, ndims, natts);
        }
        const VariableShape shape = inquireShape(m_ncid, ndims, dimids, listener);
        // Throws before any slot of this variable is added, so a file that declares too much is
        // refused before its rasters are allocated.
        budget.reserve(shape.frames, shape.rows, shape.columns);
        for (std::size_t f = 0; f < shape.frames; ++f) {
            found.push_back(RasterSlot{varid, ndims, f, shape.rows, shape.columns});
        }
    }
    return found;
}

void NetcdfRasterFile::read(const RasterSlot& slot, double* data)
{
    if (slot.ndims == 2) {
        check(nc_get_var_double(m_ncid, slot.varid, data));
    } else {
        // Frame 2 of a 5 by 900 by 700 variable is read from {2, 0, 0} with the counts {1, 900,
        // 700}.
        const std::size_t start[3] = {slot.frame, 0, 0};
        const std::size_t count[3] = {1, slot.rows, slot.columns};
        check(nc_get_vara_double(m_ncid, slot.varid, start, count, data));
    }
}

void NetcdfRasterFile::close()
{
    m_open = false;
    check(nc_close(m_ncid));
}

void readNetcdfRasters(const std::string& path, const std::set<std::string>& names,
                       std::vector<Raster>& rasters, NetcdfReadListener* listener)
{
    // The input is read in full before the constructor takes the mutex, so a slow stream does not
    // hold up other users of the library.
    NetcdfRasterFile file(InputBytes::read(path));
    SequenceBudget budget(rasters);
    const std::vector<RasterSlot> slots = file.slots(names, budget, listener);
    // Without this, a growing vector would copy the rasters already read.
    rasters.reserve(rasters.size() + slots.size());
    for (const RasterSlot& slot : slots) {
        // Read in place: a multi_array has no move, a copy would go over all
        // of it again. A failed read takes its raster out again.
        rasters.emplace_back(boost::extents[slot.rows][slot.columns]);
        try {
            file.read(slot, rasters.back().data());
        } catch (...) {
            rasters.pop_back();
            throw;
        }
    }
    file.close();
}

void writeNetcdfRasters(const std::string& path, const std::vector<Raster>& rasters,
                        const std::vector<std::string>& names, NetcdfFormat format, OnWriteFailure onFailure)
{
    OZK_REQUIRE_NAMED(!rasters.empty(), "!out.empty()");
    OZK_REQUIRE_NAMED(rasters.size() == names.size(), "out.size() == var_names.size()");
    for (const Raster& raster : rasters) {
        OZK_REQUIRE_NAMED(raster.num_dimensions() == 2, "raster.num_dimensions() == 2");
        OZK_REQUIRE_NAMED(raster.shape()[0] == rasters[0].shape()[0], "dims[0] == raster_dims[0]");
        OZK_REQUIRE_NAMED(raster.shape()[1] == rasters[0].shape()[1], "dims[1] == raster_dims[1]");
    }
    const int mode = format == NetcdfFormat::Netcdf4 ? NC_NETCDF4 : NC_CLOBBER;

    std::lock_guard<std::mutex> lock(netcdfMutex());
    silenceHdf5OnThisThread();
    int ncid = -1;
    // A local copy, because the library writes the chunk size it chose back through the pointer.
    std::size_t chunk = kClassicChunkBytes;
    check(nc__create(path.c_str(), mode, 0, &chunk, &ncid));
    try {
        NcHandle file;
        file.opened(ncid);
        if (format == NetcdfFormat::Classic) {
            // Every variable is written whole: prefilling would write it twice.
            int previous = 0;
            check(nc_set_fill(ncid, NC_NOFILL, &previous));
        }
        writeOpen(file, rasters, names);
    } catch (...) {
        // By now the destructor of NcHandle has closed the file if it was still open, so the
        // removal comes after the close.
        if (onFailure == OnWriteFailure::RemoveFile && isRegularFile(path)) {
            std::remove(path.c_str());
        }
        throw;
    }
}

} // namespace ozk
