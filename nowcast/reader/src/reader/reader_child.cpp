#include <ozk/reader_child.h>

#include <ozk/netcdf_raster.h>
#include <ozk/fd_io.h>
#include <ozk/input_bytes.h>
#include <ozk/raster_frames.h>
#include <ozk/reader_sandbox.h>

#include "reader/raster_buffer.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <utility>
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

// Hands the rasters over in place: each is read into one of two buffers,
// whose address goes to the caller; the raster after next goes into the
// same buffer once the caller's go says it has copied this one. False when
// the caller went away.
bool handOverInPlace(NetcdfRasterFile& file, const std::vector<RasterSlot>& slots, std::uint64_t largest,
                     FrameWriter& out)
{
    const detail::RasterBuffer first(largest * sizeof(double));
    const detail::RasterBuffer second(slots.size() > 1 ? largest * sizeof(double) : 0);
    const detail::RasterBuffer* buffers[2] = {&first, &second};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i >= 2 && !awaitGo(STDIN_FILENO)) {
            return false;
        }
        double* const values = buffers[i % 2]->data();
        file.read(slots[i], values);
        if (!out.raster(values)) {
            return false;
        }
    }
    for (std::size_t i = slots.size() >= 2 ? slots.size() - 2 : 0; i < slots.size(); ++i) {
        if (!awaitGo(STDIN_FILENO)) {
            return false;
        }
    }
    return true;
}

// Hands the rasters over in the stream, one at a time.
bool handOverInStream(NetcdfRasterFile& file, const std::vector<RasterSlot>& slots, std::uint64_t largest,
                      FrameWriter& out)
{
    const detail::RasterBuffer buffer(largest * sizeof(double));
    for (const RasterSlot& slot : slots) {
        file.read(slot, buffer.data());
        if (!out.raster(buffer.data(), slot.rows * slot.columns) || !awaitGo(STDIN_FILENO)) {
            return false;
        }
    }
    return true;
}

// The whole exchange; false when the caller went away.
bool serve(const ReadRequest& request, InputBytes input, FrameWriter& out)
{
    NetcdfRasterFile file(std::move(input));
    SequenceBudget budget = request.held;
    ReportSender reports(out);
    const std::vector<RasterSlot> slots =
        file.slots(request.names, budget, request.reports ? &reports : nullptr);
    if (!out.plan(slots)) {
        return false;
    }
    const std::optional<Step> step = awaitStep(STDIN_FILENO);
    if (!step) {
        return false;
    }
    std::uint64_t largest = 0;
    for (const RasterSlot& slot : slots) {
        largest = std::max<std::uint64_t>(largest, std::uint64_t(slot.rows) * slot.columns);
    }
    const bool delivered = *step == Step::Go ? handOverInPlace(file, slots, largest, out)
                                             : handOverInStream(file, slots, largest, out);
    if (!delivered) {
        return false;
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

// Reads a small file of one format the way a reader reads, taken from a
// descriptor: the library's start-up, and the binding of every function on
// that way, are then done.
void readSmallFile(int format)
{
    const std::string bytes = smallFile(format);
    const detail::UniqueFd memory(::memfd_create("warm-up", MFD_CLOEXEC));
    if (memory.get() < 0 || ::write(memory.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        return;
    }
    NetcdfRasterFile file(InputBytes::of(memory.get()));
    SequenceBudget budget;
    const std::vector<RasterSlot> slots = file.slots({"reflectivity"}, budget);
    std::vector<double> values(4);
    for (const RasterSlot& slot : slots) {
        file.read(slot, values.data());
    }
    file.close();
}

// Runs `work`, which sends the frames of the exchange, and ends the stream
// with the frame of a failure it throws. The exit status: 0 when the stream
// went out whole.
template <typename Work>
int answer(FrameWriter& out, Work work)
{
    bool delivered = false;
    try {
        delivered = work();
    } catch (const CallerGone&) {
        delivered = false;
    } catch (int status) {
        delivered = out.status(status);
    } catch (const std::exception& e) {
        delivered = out.failure(failureOf(e));
    }
    return delivered ? 0 : 1;
}

} // namespace

std::optional<int> receiveRequest(ReadRequest& request, InputBytes& input)
{
    detail::UniqueFd descriptor;
    if (!awaitRequest(STDIN_FILENO, request, descriptor)) {
        return 2;
    }
    FrameWriter out(STDOUT_FILENO);
    bool held = false;
    const int status = answer(out, [&] {
        input = InputBytes::of(descriptor.get());
        held = true;
        return true;
    });
    return held ? std::nullopt : std::optional<int>(status);
}

int serveReadRequest()
{
    // The reader's start: its input held, then the sandbox, before a byte
    // of the input is parsed.
    ReadRequest request;
    InputBytes input;
    if (const std::optional<int> status = receiveRequest(request, input)) {
        return *status;
    }
    FrameWriter out(STDOUT_FILENO);
    bool sandboxed = false;
    const int status = answer(out, [&] {
        enterReaderSandbox();
        sandboxed = true;
        return true;
    });
    return sandboxed ? serveReadRequest(request, std::move(input)) : status;
}

int serveReadRequest(const ReadRequest& request, InputBytes input)
{
    FrameWriter out(STDOUT_FILENO);
    return answer(out, [&] { return serve(request, std::move(input), out); });
}

void startReadingLibraries()
{
    // Opening nothing starts both libraries.
    int ncid = -1;
    nc_open("", NC_NOWRITE, &ncid);
    try {
        static std::string kept = smallFile(NC_CLOBBER);
        nc_open_mem("kept", NC_NOWRITE, kept.size(), &kept[0], &ncid);
    } catch (int) {
        // A library that cannot do this makes its table in each reader.
    }
}

void warmUpReading()
{
    startReadingLibraries();
    try {
        readSmallFile(NC_NETCDF4);
        readSmallFile(NC_CLOBBER);
    } catch (int) {
        // A library that cannot do this starts in each reader instead.
    }
}

} // namespace ozk
