#include <ozk/reader_child.h>

#include <ozk/netcdf_raster.h>
#include <ozk/raster_frames.h>

#include "raster_buffer.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace ozk {

namespace {

// Thrown when a report cannot be sent: the caller went away.
struct CallerGone { };

// Sends what the library finds as report frames.
class ReportSender : public NetcdfReadListener {
public:
    explicit ReportSender(FrameWriter& out) : m_out(out) { }
    void variable(const std::string& name, int type, int ndims, int natts) override
    {
        if (!m_out.variable(name, type, ndims, natts)) {
            throw CallerGone();
        }
    }
    void dimension(const std::string& name, int dimid, std::size_t length) override
    {
        if (!m_out.dimension(name, dimid, length)) {
            throw CallerGone();
        }
    }

private:
    FrameWriter& m_out;
};

// Where the rasters go: into the caller's raster buffer, or, without one,
// into the stream.
class RasterSink {
public:
    RasterSink(int passed, std::uint64_t bytes, FrameWriter& out)
        : m_out(out), m_buffer(passed >= 0 ? new detail::RasterBufferMapping(passed, bytes) : nullptr)
    {
    }
    bool put(NetcdfRasterFile& file, const RasterSlot& slot)
    {
        const std::size_t cells = slot.rows * slot.columns;
        if (m_buffer) {
            m_buffer->populate(m_offset, cells * sizeof(double));
            file.read(slot, m_buffer->at(m_offset));
            m_offset += cells * sizeof(double);
            return m_out.raster();
        }
        m_values.assign(cells, 0.0);
        file.read(slot, m_values.data());
        return m_out.raster(m_values.data(), cells);
    }

private:
    FrameWriter& m_out;
    std::unique_ptr<detail::RasterBufferMapping> m_buffer;
    std::uint64_t m_offset = 0;
    std::vector<double> m_values;
};

// The whole exchange; false when the caller went away.
bool serve(const ReadRequest& request, FrameWriter& out)
{
    NetcdfRasterFile file(request.path);
    SequenceBudget budget = request.held;
    ReportSender reports(out);
    const std::vector<RasterSlot> slots =
        file.slots(request.names, budget, request.reports ? &reports : nullptr);
    int passed = -1;
    if (!out.plan(slots) || !awaitGo(STDIN_FILENO, &passed)) {
        return false;
    }
    std::uint64_t bytes = 0;
    for (const RasterSlot& slot : slots) {
        bytes += std::uint64_t(slot.rows) * slot.columns * sizeof(double);
    }
    const detail::UniqueFd buffer(passed);
    RasterSink sink(buffer.get(), bytes, out);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if ((i > 0 && !awaitGo(STDIN_FILENO)) || !sink.put(file, slots[i])) {
            return false;
        }
    }
    file.close();
    return out.end();
}

void check(int status)
{
    if (status != NC_NOERR) {
        throw status;
    }
}

// A small file of one format, made in memory: its bytes.
std::string smallFile(int format)
{
    int ncid = -1;
    check(nc_create_mem("warm-up", format, 4096, &ncid));
    int dims[2] = {-1, -1};
    int varid = -1;
    const double values[4] = {1, 2, 3, 4};
    const int status = [&] {
        int s = nc_def_dim(ncid, "y", 2, &dims[0]);
        s = s != NC_NOERR ? s : nc_def_dim(ncid, "x", 2, &dims[1]);
        s = s != NC_NOERR ? s : nc_def_var(ncid, "reflectivity", NC_FLOAT, 2, dims, &varid);
        s = s != NC_NOERR ? s : nc_enddef(ncid);
        return s != NC_NOERR ? s : nc_put_var_double(ncid, varid, values);
    }();
    if (status != NC_NOERR) {
        nc_abort(ncid);
        throw status;
    }
    NC_memio memory{};
    check(nc_close_memio(ncid, &memory));
    std::string bytes(static_cast<const char*>(memory.memory), memory.size);
    std::free(memory.memory);
    return bytes;
}

// Reads a small file of one format the way a reader reads, from a memfd
// through its /proc path: the library's start-up, and the binding of every
// function on that way, are then done.
void readSmallFile(int format)
{
    const std::string bytes = smallFile(format);
    const detail::UniqueFd memory(::memfd_create("warm-up", MFD_CLOEXEC));
    if (memory.get() < 0 || ::write(memory.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        return;
    }
    NetcdfRasterFile file("/proc/self/fd/" + std::to_string(memory.get()));
    SequenceBudget budget;
    const std::vector<RasterSlot> slots = file.slots({"reflectivity"}, budget);
    std::vector<double> values(4);
    for (const RasterSlot& slot : slots) {
        file.read(slot, values.data());
    }
    file.close();
}

} // namespace

int serveReadRequest()
{
    ReadRequest request;
    if (!awaitRequest(STDIN_FILENO, request)) {
        return 2;
    }
    return serveReadRequest(request);
}

int serveReadRequest(const ReadRequest& request)
{
    FrameWriter out(STDOUT_FILENO);
    bool delivered = false;
    try {
        delivered = serve(request, out);
    } catch (const CallerGone&) {
        delivered = false;
    } catch (int status) {
        delivered = out.status(status);
    } catch (const std::exception& e) {
        delivered = out.failure(e.what());
    }
    return delivered ? 0 : 1;
}

void warmUpReading()
{
    try {
        readSmallFile(NC_NETCDF4);
        readSmallFile(NC_CLOBBER);
        // One file stays open for the life of the process: the library's
        // table of open files (512 KiB, cleared when made) is then made
        // once here, not in every reader.
        static std::string kept = smallFile(NC_CLOBBER);
        int ncid = -1;
        nc_open_mem("kept", NC_NOWRITE, kept.size(), &kept[0], &ncid);
    } catch (...) {
        // A library that cannot do this starts in each reader instead.
    }
}

} // namespace ozk
