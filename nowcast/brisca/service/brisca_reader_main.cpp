// brisca_reader: reads the rasters of one uploaded NetCDF file for brisca,
// in a process of its own, and hands them over in the framed form of
// <ozk/raster_frames.h> on standard output.
//
//   brisca_reader <file> <variable name>...
//
// brisca starts it, sets its limits and sends one byte on standard input
// before each step: open the file and send the plan; send the rasters.
// A NetCDF status or an exception ends the stream with its frame.

#include <ozk/netcdf_raster.h>
#include <ozk/raster_frames.h>

#include <cerrno>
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

// The whole exchange; false when brisca went away.
bool serve(const std::string& path, const std::set<std::string>& names, ozk::FrameWriter& out)
{
    ozk::NetcdfRasterFile file(path);
    ozk::SequenceBudget budget;
    const std::vector<ozk::RasterSlot> slots = file.slots(names, budget);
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
    if (argc < 2) {
        return 2;
    }
    const std::string path = argv[1];
    const std::set<std::string> names(argv + 2, argv + argc);
    ozk::FrameWriter out(STDOUT_FILENO);
    if (!awaitGo() || !out.magic()) {
        return 1;
    }
    bool delivered = false;
    try {
        delivered = serve(path, names, out);
    } catch (int status) {
        delivered = out.status(status);
    } catch (const std::exception& e) {
        delivered = out.failure(e.what());
    }
    // Everything went out through write(); the libraries' exit handlers
    // would only cost time.
    std::_Exit(delivered ? 0 : 1);
}
