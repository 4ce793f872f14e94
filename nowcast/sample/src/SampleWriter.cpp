/*
 * Stores rasters through the NetCDF C library and turns its status codes into exceptions.
 * writeSequence chooses between one call of writeFile for all frames and one call per frame;
 * writeFile defines dimensions, variable and units, leaves define mode and then writes the data. A
 * Dataset owns the open file, so an exception on the way still closes it.
 */
#include "SampleWriter.h"

#include <netcdf.h>

#include <cstdio>
#include <stdexcept>

namespace ozk {
namespace sample {

namespace {

void check(int status, const char* what)
{
    if (status != NC_NOERR)
        throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// An open NetCDF dataset, closed when it goes out of scope.
class Dataset {
public:
    Dataset(const std::string& path, Format format)
    {
        const int mode = NC_CLOBBER | (format == Format::Netcdf4 ? NC_NETCDF4 : 0);
        // If creation fails the constructor throws and the destructor does not run, so there is no
        // handle to close. An existing file at the path is overwritten.
        check(nc_create(path.c_str(), mode, &m_id), path.c_str());
    }
    ~Dataset()
    {
        if (m_id >= 0)
            nc_close(m_id);
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    int id() const { return m_id; }
    // The id is cleared first, so the destructor does not close the dataset a second time when the
    // check throws. Unlike the destructor, this reports errors that appear only on closing.
    void close()
    {
        const int id = m_id;
        m_id = -1;
        check(nc_close(id), "nc_close");
    }

private:
    int m_id = -1;
};

// Needs at least one frame, and all of them in the shape of the first, which sets the dimensions
// and counts. The last dimension varies fastest in NetCDF, matching the row-by-row storage of a
// Raster.
void writeFile(const std::string& path, const std::vector<const Raster*>& frames, bool timeAxis,
               Format format)
{
    const Raster& first = *frames.front();
    Dataset file(path, format);
    std::vector<int> dims;
    int dim = 0;
    if (timeAxis) {
        check(nc_def_dim(file.id(), "time", frames.size(), &dim), "nc_def_dim time");
        dims.push_back(dim);
    }
    check(nc_def_dim(file.id(), "y", first.shape()[0], &dim), "nc_def_dim y");
    dims.push_back(dim);
    check(nc_def_dim(file.id(), "x", first.shape()[1], &dim), "nc_def_dim x");
    dims.push_back(dim);
    int var = 0;
    check(nc_def_var(file.id(), "reflectivity", NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &var),
          "nc_def_var");
    check(nc_put_att_text(file.id(), var, "units", 3, "dBZ"), "nc_put_att_text");
    check(nc_enddef(file.id()), "nc_enddef");
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // For frame 1 of 30 x 40 rasters, start is {1, 0, 0} and count is {1, 30, 40}.
        const size_t start[3] = {f, 0, 0};
        const size_t count[3] = {1, first.shape()[0], first.shape()[1]};
        if (timeAxis)
            check(nc_put_vara_double(file.id(), var, start, count, frames[f]->data()), "nc_put_vara_double");
        else
            check(nc_put_var_double(file.id(), var, frames[f]->data()), "nc_put_var_double");
    }
    file.close();
}

} // namespace

std::string frameFileName(const std::string& path, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "_%03d", index);
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot counts as an extension only inside the last path component and not as its first
    // character: out/a.nc gives out/a_000.nc, while v1.2/seq gives v1.2/seq_000 and .nc gives
    // .nc_000.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1 ||
        dot == 0)
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

std::vector<std::string> writeSequence(const std::string& path, const std::vector<Raster>& frames,
                                       Layout layout, Format format)
{
    if (frames.empty())
        throw std::runtime_error("no frames to write");
    std::vector<std::string> written;
    if (layout == Layout::TimeSeries) {
        std::vector<const Raster*> all;
        for (const Raster& frame : frames)
            all.push_back(&frame);
        writeFile(path, all, true, format);
        written.push_back(path);
        return written;
    }
    // Files are written one after another, so a failure at a later frame leaves the earlier ones
    // on disk.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::string name = frameFileName(path, static_cast<int>(f));
        writeFile(name, {&frames[f]}, false, format);
        written.push_back(name);
    }
    return written;
}

} // namespace sample
} // namespace ozk
