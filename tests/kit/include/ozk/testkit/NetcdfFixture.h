#pragma once
// NetCDF fixture files written through the NetCDF API, rasters with a known
// motion, and the variables of files the system writes.

#include <ozk/netcdf_raster.h>

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozk {
namespace testing {

struct FixtureVariable {
    std::string name;
    nc_type type;
    std::vector<std::size_t> dims; // lengths; each variable gets its own dimensions
    std::vector<double> values;    // dims' product values, x fastest
    bool unlimited = false;        // first dimension is the file's one record dimension
};

// Writes a file with the given variables; mode is the nc_create mode
// (NC_CLOBBER for classic, NC_NETCDF4 for NetCDF-4).
void writeFixture(const std::string& path, int mode, const std::vector<FixtureVariable>& variables);

// The bytes of a classic-format file (CDF-1) holding a 2-D "reflectivity",
// whose header then declares `count` entries in its list of dimensions
// (tag 0x0A) or of variables (tag 0x0B), cut to `size` bytes (at least to
// the end of that count): a header that declares more than the file holds.
std::string classicDeclaring(std::uint32_t listTag, std::uint32_t count, std::size_t size);

// `bytes` of a classic-format file with the name `from` (of a dimension or
// variable) in its header replaced by `to`, of the same length: a name that
// the library reads but refuses to write.
std::string classicRenamed(std::string bytes, const std::string& from, const std::string& to);

// A 3-D variable (time, y, x) holding the rasters as frames.
FixtureVariable frameVariable(const std::string& name, const std::vector<Raster>& rasters);

// Mean of a motion component over the pixels with an estimate (not -999);
// -999 when there is none.
double meanOfEstimates(const std::vector<double>& values);

// Values of a variable from rasters (one per frame; a 2-D variable has one).
std::vector<double> flatten(const std::vector<Raster>& rasters);

// A field of a few smooth echoes shifted by (dx, dy) cells: x along columns,
// y along rows. Values are reflectivity-like (0 to about 50).
Raster echoField(std::size_t rows, std::size_t columns, double dx, double dy);

// Reads a whole variable of a file written by the system.
struct OutputVariable {
    std::vector<std::size_t> dims;
    std::vector<std::string> dimNames;
    std::vector<double> values;
    std::string units;
};
OutputVariable readOutputVariable(const std::string& path, const std::string& name);
int fileFormat(const std::string& path); // NC_FORMAT_CLASSIC, NC_FORMAT_NETCDF4, ...

// The bytes of a NetCDF file holding a three-dimensional "reflectivity"
// (time, y, x) of `frames` echo fields moving by (dx, dy) cells per frame,
// written with the creation mode `mode` (classic format by default).
std::string netcdfSequence(int frames, std::size_t rows, std::size_t columns, double dx, double dy,
                           int mode = NC_CLOBBER);

} // namespace testing
} // namespace ozk
