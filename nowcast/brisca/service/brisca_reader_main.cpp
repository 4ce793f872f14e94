// brisca_reader: reads the rasters of one NetCDF file for brisca or
// marovel, in a process of its own, and hands them over in the framed form
// of <ozk/raster_frames.h> on standard output.
//
//   brisca_reader <file> <held rasters> <held cells> <reports 0|1> <variable name>...
//
// Its caller starts it, sets its limits and sends one byte on standard
// input before each step: open the file and send the reports (if asked) and
// the plan; send the rasters. The sequence bounds start from the rasters
// and cells the caller already holds. A NetCDF status or an exception ends
// the stream with its frame.

#include <ozk/netcdf_raster.h>
#include <ozk/raster_frames.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Waits for brisca's byte; false when brisca is gone.
bool awaitGo()
{
    char byte = 0;
    ssize_t n = -1;
    do {
        n = ::read(STDIN_FILENO, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Thrown when a report cannot be sent: the caller went away.
struct CallerGone { };

// Sends what the library finds as report frames.
class ReportSender : public ozk::NetcdfReadListener {
public:
    explicit ReportSender(ozk::FrameWriter& out) : m_out(out) { }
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
    ozk::FrameWriter& m_out;
};

struct Request {
    std::string path;
    ozk::SequenceBudget held;
    bool reports = false;
    std::set<std::string> names;
};

// A whole decimal number; false for anything else.
bool parseCount(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

bool parse(int argc, char** argv, Request& request)
{
    std::uint64_t rasters = 0;
    std::uint64_t cells = 0;
    if (argc < 5 || !parseCount(argv[2], rasters) || !parseCount(argv[3], cells) ||
        (std::string(argv[4]) != "0" && std::string(argv[4]) != "1")) {
        return false;
    }
    request.path = argv[1];
    request.held = ozk::SequenceBudget(static_cast<std::size_t>(rasters), cells);
    request.reports = std::string(argv[4]) == "1";
    request.names = std::set<std::string>(argv + 5, argv + argc);
    return true;
}

// The whole exchange; false when the caller went away.
bool serve(const Request& request, ozk::FrameWriter& out)
{
    ozk::NetcdfRasterFile file(request.path);
    ozk::SequenceBudget budget = request.held;
    ReportSender reports(out);
    const std::vector<ozk::RasterSlot> slots =
        file.slots(request.names, budget, request.reports ? &reports : nullptr);
    if (!out.plan(slots) || !awaitGo()) {
        return false;
    }
    std::vector<double> values;
    for (const ozk::RasterSlot& slot : slots) {
        values.assign(slot.rows * slot.columns, 0.0);
        file.read(slot, values.data());
        if (!out.raster(values.data(), values.size())) {
            return false;
        }
    }
    file.close();
    return out.end();
}

} // namespace

int main(int argc, char** argv)
{
    Request request;
    if (!parse(argc, argv, request)) {
        return 2;
    }
    ozk::FrameWriter out(STDOUT_FILENO);
    if (!awaitGo() || !out.magic()) {
        return 1;
    }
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
    // Everything went out through write(); the libraries' exit handlers
    // would only cost time.
    std::_Exit(delivered ? 0 : 1);
}
