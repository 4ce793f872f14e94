/*
 * Writes small NetCDF files for tests, alters bytes of classic headers, and reads variables back
 * for comparison. writeFixture does the writing: classicDeclaring and netcdfSequence call it on a
 * file in a scratch directory and return the file's bytes. echoField makes frames of a moving
 * pattern, and frameVariable with flatten packs them into one variable of frames, rows and
 * columns. A failed library call throws through ok, except for the probe of an optional attribute.
 */
#include <ozk/testkit/NetcdfFixture.h>

#include <ozk/testkit/ScratchDir.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ozk {
namespace testing {

namespace {

void ok(int status, const char* what)
{
    if (status != NC_NOERR) {
        throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
    }
}

// A 32-bit field of a classic header.
std::string bigEndian(std::uint32_t value)
{
    // The highest byte comes first, with shifts of 24, 16, 8 and 0: 258 becomes the bytes 0, 0, 1,
    // 2.
    std::string field(4, '\0');
    for (int i = 0; i < 4; ++i) {
        field[i] = static_cast<char>(value >> (24 - 8 * i));
    }
    return field;
}

} // namespace

void writeFixture(const std::string& path, int mode, const std::vector<FixtureVariable>& variables)
{
    int ncid = -1;
    ok(nc_create(path.c_str(), mode, &ncid), "nc_create");
    std::vector<int> varids;
    int recordDim = -1;
    for (const FixtureVariable& var : variables) {
        std::vector<int> dimids;
        for (std::size_t d = 0; d < var.dims.size(); ++d) {
            int dimid = -1;
            // Only the first dimension can be unlimited. It is defined once and shared, because a
            // classic file allows a single unlimited dimension.
            if (d == 0 && var.unlimited) {
                if (recordDim < 0) {
                    ok(nc_def_dim(ncid, "time", NC_UNLIMITED, &recordDim), "nc_def_dim");
                }
                dimid = recordDim;
            } else {
                // Names carry the variable and the index, as in "reflectivity_dim1", so variables
                // with different lengths do not clash.
                const std::string dimname = var.name + "_dim" + std::to_string(d);
                ok(nc_def_dim(ncid, dimname.c_str(), var.dims[d], &dimid), "nc_def_dim");
            }
            dimids.push_back(dimid);
        }
        int varid = -1;
        ok(nc_def_var(ncid, var.name.c_str(), var.type, static_cast<int>(dimids.size()), dimids.data(),
                      &varid),
           "nc_def_var");
        // Only the NetCDF-4 format can compress; here with the shuffle filter on and deflate level
        // 4.
        if (mode & NC_NETCDF4) {
            ok(nc_def_var_deflate(ncid, varid, 1, 1, 4), "nc_def_var_deflate");
        }
        varids.push_back(varid);
    }
    // Classic files take data only after define mode has ended, hence the second loop over the
    // variables.
    ok(nc_enddef(ncid), "nc_enddef");
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const FixtureVariable& var = variables[i];
        // A variable without values is defined but not written.
        if (!var.values.empty()) {
            const std::vector<std::size_t> start(var.dims.size(), 0);
            // Writes from the origin with dims as the counts, which also extends an unlimited
            // dimension to dims[0]. The library cannot see the length of values, so it must hold
            // at least the product of dims.
            ok(nc_put_vara_double(ncid, varids[i], start.data(), var.dims.data(), var.values.data()),
               "nc_put_vara_double");
        }
    }
    ok(nc_close(ncid), "nc_close");
}

// Gives a classic file whose header claims count entries in the list with this tag, while the
// entries themselves stay as they were. The bytes are then cut to size.
std::string classicDeclaring(std::uint32_t listTag, std::uint32_t count, std::size_t size)
{
    ScratchDir dir;
    const std::string path = dir.file("classic.nc");
    writeFixture(path, NC_CLOBBER, {{"reflectivity", NC_DOUBLE, {2, 3}, std::vector<double>(6, 1.0)}});
    std::string bytes = readFile(path);
    // The list's tag, after the magic number and the record count.
    const std::size_t at = bytes.find(bigEndian(listTag), 8);
    if (at == std::string::npos) {
        throw std::runtime_error("no such list in the fixture");
    }
    bytes.replace(at + 4, 4, bigEndian(count));
    // The cut never falls before the end of the changed count: with the tag at 8, at least 16
    // bytes stay. A size beyond the end of the file adds nothing.
    return bytes.substr(0, std::max(size, at + 8));
}

std::string classicRenamed(std::string bytes, const std::string& from, const std::string& to)
{
    // Another length would shift everything behind the name and make the offsets stored in the
    // header wrong.
    if (from.size() != to.size()) {
        throw std::invalid_argument("a name is replaced by one of the same length");
    }
    // A name is its length, then its bytes; the header follows the magic
    // number and the record count.
    const std::string field = bigEndian(static_cast<std::uint32_t>(from.size())) + from;
    // Searching with the length in front keeps a longer name that begins with the same letters
    // from matching.
    const std::size_t at = bytes.find(field, 8);
    if (at == std::string::npos) {
        throw std::runtime_error("no such name in the header: " + from);
    }
    // Skips the four bytes of the length, which stays valid.
    bytes.replace(at + 4, to.size(), to);
    return bytes;
}

// Needs at least one raster, and all of them in the shape of the first, since the dimensions are
// taken from it alone.
FixtureVariable frameVariable(const std::string& name, const std::vector<Raster>& rasters)
{
    return {
        name, NC_DOUBLE, {rasters.size(), rasters[0].shape()[0], rasters[0].shape()[1]}, flatten(rasters)};
}

// The value -999 marks a missing estimate and is left out: {2, -999, 4} gives 3. With nothing left
// to average, the result is -999 too.
double meanOfEstimates(const std::vector<double>& values)
{
    double sum = 0;
    int n = 0;
    for (double v : values) {
        if (v != -999) {
            sum += v;
            ++n;
        }
    }
    return n ? sum / n : -999;
}

// Rasters follow one another, each in its storage order, so the frame is the slowest index, as
// frameVariable declares it.
std::vector<double> flatten(const std::vector<Raster>& rasters)
{
    std::vector<double> values;
    for (const Raster& raster : rasters) {
        values.insert(values.end(), raster.data(), raster.data() + raster.num_elements());
    }
    return values;
}

// Adds up four Gaussian echoes placed in proportion to the grid. dx moves the pattern along the
// columns and dy along the rows, in cells and also by fractions: with 100 columns and dx = 3, the
// first echo's centre goes from column 30 to 33.
Raster echoField(std::size_t rows, std::size_t columns, double dx, double dy)
{
    struct Echo {
        double x, y, radius, peak;
    };
    const double w = static_cast<double>(columns);
    const double h = static_cast<double>(rows);
    // The added 2 keeps echoes from shrinking below a cell on small grids: 10 columns give the
    // first a radius of 2.8 instead of 0.8.
    const Echo echoes[] = {{0.30 * w, 0.35 * h, 0.08 * w + 2, 48},
                           {0.65 * w, 0.60 * h, 0.10 * w + 2, 42},
                           {0.45 * w, 0.75 * h, 0.05 * w + 2, 36},
                           {0.70 * w, 0.25 * h, 0.06 * w + 2, 40}};
    Raster raster(boost::extents[rows][columns]);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            double value = 0;
            for (const Echo& e : echoes) {
                // The shift is taken off here and in the texture alike, so the pattern moves as a
                // whole without changing its shape.
                const double ex = static_cast<double>(c) - dx - e.x;
                const double ey = static_cast<double>(r) - dy - e.y;
                // Texture inside the echo keeps the correlation peak sharp.
                const double texture = 1.0 + 0.15 * std::sin(0.9 * (c - dx)) * std::cos(0.7 * (r - dy));
                value += e.peak * texture * std::exp(-(ex * ex + ey * ey) / (2 * e.radius * e.radius));
            }
            raster[r][c] = value;
        }
    }
    return raster;
}

OutputVariable readOutputVariable(const std::string& path, const std::string& name)
{
    int ncid = -1;
    ok(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open");
    OutputVariable out;
    int varid = -1;
    ok(nc_inq_varid(ncid, name.c_str(), &varid), "nc_inq_varid");
    int ndims = 0;
    ok(nc_inq_varndims(ncid, varid, &ndims), "nc_inq_varndims");
    std::vector<int> dimids(static_cast<std::size_t>(ndims));
    ok(nc_inq_vardimid(ncid, varid, dimids.data()), "nc_inq_vardimid");
    // Starts at 1 so that a variable without dimensions yields its single value; a dimension of
    // length 0 yields none.
    std::size_t total = 1;
    for (int dimid : dimids) {
        char dimname[NC_MAX_NAME + 1] = {0};
        std::size_t length = 0;
        ok(nc_inq_dim(ncid, dimid, dimname, &length), "nc_inq_dim");
        out.dims.push_back(length);
        out.dimNames.push_back(dimname);
        total *= length;
    }
    out.values.resize(total);
    // The library converts to double whatever numeric type the file stores.
    ok(nc_get_var_double(ncid, varid, out.values.data()), "nc_get_var_double");
    std::size_t len = 0;
    // The attribute is optional: without it units stays empty. Its text is stored without a
    // terminating null, so the string is sized to the stored length first.
    if (nc_inq_attlen(ncid, varid, "Units", &len) == NC_NOERR) {
        out.units.resize(len);
        ok(nc_get_att_text(ncid, varid, "Units", &out.units[0]), "nc_get_att_text");
    }
    ok(nc_close(ncid), "nc_close");
    return out;
}

// Returns the library's own format constant, to be compared with the NC_FORMAT_ names.
int fileFormat(const std::string& path)
{
    int ncid = -1;
    ok(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open");
    int format = 0;
    ok(nc_inq_format(ncid, &format), "nc_inq_format");
    ok(nc_close(ncid), "nc_close");
    return format;
}

std::string netcdfSequence(int frames, std::size_t rows, std::size_t columns, double dx, double dy, int mode)
{
    std::vector<Raster> rasters;
    // Frame f is shifted by f times the step: dx = 2 gives shifts of 0, 2 and 4. frames must be at
    // least 1, as frameVariable reads the first raster.
    for (int f = 0; f < frames; ++f)
        rasters.push_back(echoField(rows, columns, f * dx, f * dy));
    ScratchDir dir;
    const std::string path = dir.file("sequence.nc");
    writeFixture(path, mode, {frameVariable("reflectivity", rasters)});
    return readFile(path);
}

} // namespace testing
} // namespace ozk
