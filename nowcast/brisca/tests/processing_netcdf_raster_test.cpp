/*
 * Exercises the exchange of rasters with NetCDF files in both directions. Read tests build a small
 * file in a scratch directory, sometimes cut or patch its bytes, and compare the rasters, or the
 * thrown status, with what the case expects. Write tests read the output back through test
 * helpers, or compare it byte for byte with a file written through plain library calls. Two kinds
 * of failure are kept apart: library statuses arrive as int, refused sizes as RasterSizeError. The
 * last test runs both directions on many threads at once.
 */
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>

#include <ozk/netcdf_raster.h>

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace ozk {
namespace {

using testing::FixtureVariable;
using testing::ScratchDir;

// Consecutive values from `start`, so ramp(4, 100) is 100, 101, 102, 103. Within one ramp no value
// repeats, which makes a misplaced element visible.
std::vector<double> ramp(std::size_t n, double start = 0)
{
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Matching is exact, case included: a variable called "Reflectivity" is not read under this set.
const std::set<std::string> kDefaultNames = {"reflectivity", "CompositeReflectivity"};

struct ReadCase {
    const char* label;
    std::vector<FixtureVariable> variables;
    // One entry per raster, not per variable: a 3-D variable of {5, 2, 3} yields five entries of
    // {2, 3}.
    std::vector<std::vector<std::size_t>> shapes; // expected rasters
    std::vector<double> values;                   // expected, all rasters in order
};

// A variable is read when its name matches and it has two or three dimensions. Those of one or
// four dimensions are passed over without an error, and so is a 3-D one whose first dimension is
// 0, which leaves the result empty.
std::vector<ReadCase> readCases()
{
    return {
        {"2-D reflectivity", {{"reflectivity", NC_DOUBLE, {3, 4}, ramp(12)}}, {{3, 4}}, ramp(12)},
        {"3-D composite, frames in order",
         {{"CompositeReflectivity", NC_FLOAT, {5, 2, 3}, ramp(30)}},
         {{2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 3}},
         ramp(30)},
        {"2-D and 3-D in file order",
         {{"reflectivity", NC_DOUBLE, {2, 2}, ramp(4, 100)},
          {"CompositeReflectivity", NC_DOUBLE, {2, 2, 2}, ramp(8)}},
         {{2, 2}, {2, 2}, {2, 2}},
         [] {
             // The 2-D variable was defined first, so its 100 to 103 come before the 0 to 7 of the
             // two frames. A reader that went by name or by rank could give another order.
             std::vector<double> v = ramp(4, 100);
             std::vector<double> w = ramp(8);
             v.insert(v.end(), w.begin(), w.end());
             return v;
         }()},
        {"other names and ranks skipped",
         {{"Reflectivity", NC_DOUBLE, {2, 2}, ramp(4)},
          {"reflectivity", NC_DOUBLE, {4}, ramp(4)},
          {"CompositeReflectivity", NC_DOUBLE, {1, 1, 2, 2}, ramp(4)},
          {"elevation", NC_DOUBLE, {2, 2}, ramp(4)}},
         {},
         {}},
        {"integers as doubles",
         {{"reflectivity", NC_INT, {2, 3}, {-5, 0, 7, 2147483, -1, 42}}},
         {{2, 3}},
         {-5, 0, 7, 2147483, -1, 42}},
        {"3-D without frames", {{"reflectivity", NC_DOUBLE, {0, 2, 2}, {}}}, {}, {}},
    };
}

TEST(NetcdfRasterRead, LayoutsInBothFormats)
{
    // NC_CLOBBER alone creates the classic format, so each layout is read through both of the
    // library's file formats.
    for (int mode : {NC_CLOBBER, NC_NETCDF4}) {
        for (const ReadCase& c : readCases()) {
            SCOPED_TRACE(std::string(c.label) + (mode == NC_NETCDF4 ? " (NetCDF-4)" : " (classic)"));
            ScratchDir dir;
            const std::string path = dir.file("in.nc");
            testing::writeFixture(path, mode, c.variables);
            std::vector<Raster> rasters;
            readNetcdfRasters(path, kDefaultNames, rasters);
            ASSERT_EQ(rasters.size(), c.shapes.size());
            for (std::size_t i = 0; i < rasters.size(); ++i) {
                EXPECT_EQ(rasters[i].shape()[0], c.shapes[i][0]);
                EXPECT_EQ(rasters[i].shape()[1], c.shapes[i][1]);
            }
            // Comparing all values as one run also checks the order of the frames, which the
            // shapes cannot tell when they are equal.
            EXPECT_EQ(testing::flatten(rasters), c.values);
        }
    }
}

TEST(NetcdfRasterRead, ElementRowColumnIsYx)
{
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    testing::writeFixture(path, NC_CLOBBER, {{"reflectivity", NC_DOUBLE, {3, 4}, ramp(12)}});
    std::vector<Raster> rasters;
    readNetcdfRasters(path, kDefaultNames, rasters);
    ASSERT_EQ(rasters.size(), 1u);
    // The last dimension varies fastest: with 4 columns, element [2][1] is value 2 * 4 + 1 = 9.
    // The grid is not square, so swapped indices would not go unnoticed.
    EXPECT_EQ(rasters[0][2][1], 9.0); // y = 2, x = 1
    EXPECT_EQ(rasters[0][0][3], 3.0);
}

TEST(NetcdfRasterRead, AppendsAndHonoursTheNameSet)
{
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    testing::writeFixture(path, NC_NETCDF4,
                          {{"reflectivity", NC_DOUBLE, {1, 2}, {1, 2}}, {"dbz", NC_DOUBLE, {1, 2}, {3, 4}}});
    std::vector<Raster> rasters;
    readNetcdfRasters(path, kDefaultNames, rasters);
    // The second call adds to the vector instead of replacing its content, and its own name set
    // takes the place of the default one: 1, 2 come from the first call and 3, 4 from the second.
    readNetcdfRasters(path, {"dbz"}, rasters);
    EXPECT_EQ(testing::flatten(rasters), (std::vector<double>{1, 2, 3, 4}));
}

// Whatever the failure, the status of the library is thrown as int.
TEST(NetcdfRasterRead, BadFilesThrowTheStatus)
{
    ScratchDir dir;
    const std::string good4 = dir.file("good4.nc");
    const std::string good3 = dir.file("good3.nc");
    testing::writeFixture(good4, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 40, 40}, ramp(3200)}});
    testing::writeFixture(good3, NC_CLOBBER, {{"reflectivity", NC_DOUBLE, {2, 40, 40}, ramp(3200)}});
    const std::string bytes4 = testing::readFile(good4);
    const std::string bytes3 = testing::readFile(good3);

    struct BadFile {
        const char* label;
        std::string bytes;
    };
    // The two classic cuts hit different parts. Forty bytes end inside the header, while dropping
    // 100 bytes leaves the header whole and shortens only the 2 * 40 * 40 * 8 = 25600 bytes of
    // values.
    const std::vector<BadFile> cases = {
        {"random bytes", std::string(2000, '\x5a')},
        {"empty", ""},
        {"truncated NetCDF-4", bytes4.substr(0, bytes4.size() / 2)},
        {"truncated classic header", bytes3.substr(0, 40)},
        {"truncated classic data", bytes3.substr(0, bytes3.size() - 100)},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("bad.nc");
        testing::writeFile(path, c.bytes);
        std::vector<Raster> rasters;
        EXPECT_THROW(readNetcdfRasters(path, kDefaultNames, rasters), int);
    }
    std::vector<Raster> rasters;
    EXPECT_THROW(readNetcdfRasters(dir.file("missing.nc"), kDefaultNames, rasters), int);
}

// The classic formats read a truncated data part as zeros; it must fail.
TEST(NetcdfRasterRead, TruncatedClassicDataIsRefused)
{
    struct Layout {
        const char* label;
        std::vector<FixtureVariable> variables;
        std::size_t rasters;
    };
    // In the last layout the five frames of reflectivity and the single composite make 6 rasters,
    // as "mask" is not a requested name. Its last row ends the file, though, so a cut of one byte
    // damages only a variable that is not read, and the file must still be refused.
    const std::vector<Layout> layouts = {
        {"fixed", {{"reflectivity", NC_DOUBLE, {3, 20, 20}, ramp(1200)}}, 3},
        {"one record variable", {{"reflectivity", NC_FLOAT, {4, 5, 7}, ramp(140), true}}, 4},
        {"record variables and a fixed one",
         {{"reflectivity", NC_SHORT, {5, 3, 3}, ramp(45), true},
          {"CompositeReflectivity", NC_DOUBLE, {3, 3}, ramp(9)},
          {"mask", NC_BYTE, {5, 4}, ramp(20), true}},
         6},
    };
    // The three classic variants differ in how wide the header's offsets and counts are, so the
    // expected file size has to be worked out properly for each.
    for (int mode : {NC_CLOBBER, NC_64BIT_OFFSET, NC_64BIT_DATA}) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(layout.label) + " mode " + std::to_string(mode));
            ScratchDir dir;
            const std::string path = dir.file("in.nc");
            testing::writeFixture(path, mode, layout.variables);
            const std::string bytes = testing::readFile(path);
            std::vector<Raster> rasters;
            // The uncut file has to read first; otherwise a failure below could come from the
            // layout and not from the cut.
            readNetcdfRasters(path, kDefaultNames, rasters);
            EXPECT_EQ(rasters.size(), layout.rasters);
            // In the mixed layout a record takes 24 bytes: 18 of shorts padded to 20, then 4 of
            // mask. The cuts thus range from part of one row to more than four of the five
            // records.
            for (std::size_t cut : {1, 8, 100}) {
                SCOPED_TRACE(cut);
                testing::writeFile(path, bytes.substr(0, bytes.size() - cut));
                // Reading appends, so rasters of the uncut file or of an earlier cut have to go
                // first.
                rasters.clear();
                try {
                    readNetcdfRasters(path, kDefaultNames, rasters);
                    ADD_FAILURE() << "no failure";
                } catch (int status) {
                    EXPECT_EQ(status, NC_ETRUNC);
                }
            }
        }
    }
}

// The status that reading the file throws; NC_NOERR when it reads.
int statusOfRead(const std::string& path)
{
    std::vector<Raster> rasters;
    try {
        readNetcdfRasters(path, kDefaultNames, rasters);
    } catch (int status) {
        return status;
    }
    return NC_NOERR;
}

// The library allocates by the counts a classic header declares (and
// crashes on some): the header is walked and refused before it is opened.
TEST(NetcdfRasterRead, ClassicHeaderDeclaringMoreThanTheFileHoldsIsRefused)
{
    struct Declaring {
        const char* label;
        std::uint32_t listTag;
        std::uint32_t count;
        std::size_t size;
    };
    // In a classic header 0x0A marks the list of dimensions and 0x0B that of variables, each
    // followed by its count. An entry takes several bytes, so even the 1 MiB file cannot hold 2^32
    // - 1 of them. That case shows that the refusal does not depend on the file being tiny.
    const std::vector<Declaring> cases = {
        {"2^30 dimensions in 80 bytes", 0x0A, 1u << 30, 80},
        {"2^31 variables in 96 bytes", 0x0B, 1u << 31, 96},
        {"2^32 - 1 variables, whole file", 0x0B, 0xFFFFFFFFu, 1 << 20},
    };
    for (const Declaring& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::string path = dir.file("in.nc");
        testing::writeFile(path, testing::classicDeclaring(c.listTag, c.count, c.size));
        EXPECT_EQ(statusOfRead(path), NC_ETRUNC);
    }
}

TEST(NetcdfRasterRead, ClassicHeaderOfUnknownVersionOrTypeIsNotNetcdf)
{
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    testing::writeFixture(path, NC_CLOBBER, {{"reflectivity", NC_DOUBLE, {2, 2}, ramp(4)}});
    const std::string bytes = testing::readFile(path);
    // The variable's type: after its list's tag and count, its name (12
    // bytes), rank, two dimension ids and an empty attribute list.
    const std::size_t typeAt = bytes.find(std::string("\0\0\0\x0b", 4), 8) + 8 + 4 + 12 + 4 + 8 + 8;
    // Type 6 is NC_DOUBLE. This confirms the computed offset, 8 + 4 + 12 + 4 + 8 + 8 = 44 bytes
    // past the list's tag, before a patch relies on it.
    ASSERT_EQ(bytes.substr(typeAt, 4), std::string("\0\0\0\x06", 4));

    struct Patch {
        const char* label;
        std::size_t at;
        std::string bytes;
    };
    // Byte 3 follows the letters CDF and holds the format version; 0x63 is 99. Both patches keep
    // the length of what they replace, so the rest of the file stays where the header says.
    const std::vector<Patch> patches = {
        {"version 7", 3, "\x07"},
        {"type 99", typeAt, std::string("\0\0\0\x63", 4)},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.label);
        // Each patch starts from the intact bytes, so exactly one thing is wrong at a time.
        std::string patched = bytes;
        patched.replace(p.at, p.bytes.size(), p.bytes);
        testing::writeFile(path, patched);
        EXPECT_EQ(statusOfRead(path), NC_ENOTNC);
    }
}

TEST(NetcdfRasterRead, CharVariableIsAFailureNotZeros)
{
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    // The library does not convert text to numbers, so asking for an NC_CHAR variable as doubles
    // is an error.
    testing::writeFixture(path, NC_CLOBBER, {{"reflectivity", NC_CHAR, {2, 2}, {}}});
    std::vector<Raster> rasters;
    EXPECT_THROW(readNetcdfRasters(path, kDefaultNames, rasters), int);
    EXPECT_TRUE(rasters.empty());
    // A raster read before the failing variable stays; nothing of the failing one does.
    testing::writeFixture(
        path, NC_CLOBBER,
        {{"CompositeReflectivity", NC_DOUBLE, {2, 3}, ramp(6)}, {"reflectivity", NC_CHAR, {2, 2}, {}}});
    EXPECT_THROW(readNetcdfRasters(path, kDefaultNames, rasters), int);
    // The vector was empty before this read, so the one raster is the composite defined ahead of
    // the failing variable.
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_EQ(std::vector<double>(rasters[0].data(), rasters[0].data() + 6), ramp(6));
}

// Declared sizes are refused before anything is allocated; the files are
// tiny because nothing is stored.
TEST(NetcdfRasterRead, OversizedDeclarationsAreRefused)
{
    struct Oversized {
        const char* label;
        std::vector<std::size_t> dims;
    };
    // As doubles, the first case would take 80 GB. In the second a frame is 128 MiB, but 64 of
    // them make 8 GiB. The third has no cells at all, so only a bound on the number of frames can
    // refuse it. The fourth multiplies to 2^100, which wraps to 0 in 64 bits: a plain product
    // would look harmless.
    const std::vector<Oversized> cases = {
        {"one huge raster", {100000, 100000}},
        {"many large frames", {64, 4096, 4096}},
        {"many empty frames", {kMaxSequenceRasters + 1, 0, 4}},
        {"overflowing product", {std::size_t(1) << 40, std::size_t(1) << 40, 1 << 20}},
    };
    for (const Oversized& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::string path = dir.file("in.nc");
        testing::writeFixture(path, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, c.dims, {}}});
        std::vector<Raster> rasters;
        // The type matters: a size refused by the reader is told apart from a library failure,
        // which would be an int.
        EXPECT_THROW(readNetcdfRasters(path, kDefaultNames, rasters), RasterSizeError);
        EXPECT_TRUE(rasters.empty());
    }
}

TEST(NetcdfRasterRead, BoundCountsRastersAlreadyInTheSequence)
{
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    testing::writeFixture(path, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {8, 1}, ramp(8)}});
    // The sequence starts exactly at the bound, so the file's single 8 by 1 raster is one too
    // many. After pop_back() it fits, which shows that the bound itself is still allowed.
    std::vector<Raster> rasters(kMaxSequenceRasters);
    EXPECT_THROW(readNetcdfRasters(path, kDefaultNames, rasters), RasterSizeError);
    rasters.pop_back();
    readNetcdfRasters(path, kDefaultNames, rasters);
    EXPECT_EQ(rasters.size(), kMaxSequenceRasters);
}

TEST(NetcdfRasterRead, ListenerSeesMatchingVariablesAndTheirDimensions)
{
    // Writes down the callbacks in the order they come, so the one comparison below checks their
    // order as well as their arguments.
    struct Recorder : NetcdfReadListener {
        std::vector<std::string> lines;
        void variable(const std::string& name, int type, int ndims, int natts) override
        {
            lines.push_back(name + " " + std::to_string(type) + " " + std::to_string(ndims) + " " +
                            std::to_string(natts));
        }
        void dimension(const std::string& name, int dimid, std::size_t length) override
        {
            lines.push_back(name + " " + std::to_string(dimid) + " " + std::to_string(length));
        }
    } recorder;
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    testing::writeFixture(
        path, NC_CLOBBER,
        {{"other", NC_DOUBLE, {2}, ramp(2)}, {"reflectivity", NC_FLOAT, {3, 2, 2}, ramp(12)}});
    std::vector<Raster> rasters;
    readNetcdfRasters(path, kDefaultNames, rasters, &recorder);
    // Type 5 is NC_FLOAT, followed by 3 dimensions and no attributes. The dimension ids begin at 1
    // because id 0 went to the dimension of "other", which is not reported as its variable does
    // not match.
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"reflectivity 5 3 0", "reflectivity_dim0 1 3",
                                        "reflectivity_dim1 2 2", "reflectivity_dim2 3 2"}));
}

struct WriteCase {
    NetcdfFormat format;
    int expectedFormat;
};

TEST(NetcdfRasterWrite, LayoutInBothFormats)
{
    for (const WriteCase& c : {WriteCase{NetcdfFormat::Classic, NC_FORMAT_CLASSIC},
                               WriteCase{NetcdfFormat::Netcdf4, NC_FORMAT_NETCDF4}}) {
        SCOPED_TRACE(c.expectedFormat);
        ScratchDir dir;
        const std::string path = dir.file("out.nc");
        testing::writeFile(path, std::string(5000, 'x')); // replaced
        std::vector<Raster> out;
        // Three rows by four columns: unequal lengths let the check of the dimensions below catch
        // y and x being swapped.
        out.emplace_back(boost::extents[3][4]);
        out.emplace_back(boost::extents[3][4]);
        const std::vector<double> u = ramp(12, 0.5);
        const std::vector<double> v = ramp(12, -20);
        std::copy(u.begin(), u.end(), out[0].data());
        std::copy(v.begin(), v.end(), out[1].data());
        writeNetcdfRasters(path, out, {"U", "V"}, c.format);

        EXPECT_EQ(testing::fileFormat(path), c.expectedFormat);
        const testing::OutputVariable U = testing::readOutputVariable(path, "U");
        const testing::OutputVariable V = testing::readOutputVariable(path, "V");
        for (const auto* var : {&U, &V}) {
            EXPECT_EQ(var->dims, (std::vector<std::size_t>{3, 4}));
            EXPECT_EQ(var->dimNames, (std::vector<std::string>{"y", "x"}));
            EXPECT_EQ(var->units, "Grid/Time");
        }
        EXPECT_EQ(U.values, u);
        EXPECT_EQ(V.values, v);
    }
}

// The rasters written with the library's defaults (block-sized transfers,
// variables prefilled before their values are written).
void writeWithDefaults(const std::string& path, int mode, const std::vector<Raster>& rasters,
                       const std::vector<std::string>& names)
{
    // The ASSERT macros return from this helper only. A failure is recorded against the test,
    // which then still goes on to its own comparison.
    int ncid = -1;
    int dims[2] = {-1, -1};
    ASSERT_EQ(nc_create(path.c_str(), mode, &ncid), NC_NOERR);
    // Dimensions, variables and attributes are defined in a fixed order because ids and header
    // positions follow from it, and the two files are compared byte for byte.
    ASSERT_EQ(nc_def_dim(ncid, "y", rasters[0].shape()[0], &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "x", rasters[0].shape()[1], &dims[1]), NC_NOERR);
    std::vector<int> ids(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(nc_def_var(ncid, names[i].c_str(), NC_DOUBLE, 2, dims, &ids[i]), NC_NOERR);
        // The length 9 counts the characters of "Grid/Time" without the terminating null, which is
        // therefore not stored.
        ASSERT_EQ(nc_put_att_text(ncid, ids[i], "Units", 9, "Grid/Time"), NC_NOERR);
    }
    // Ends the definitions; a classic file accepts no values before this call.
    ASSERT_EQ(nc_enddef(ncid), NC_NOERR);
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(nc_put_var_double(ncid, ids[i], rasters[i].data()), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

TEST(NetcdfRasterWrite, BytesEqualThoseWrittenWithTheLibraryDefaults)
{
    // Rasters of several blocks of the file system and of the transfer size.
    std::vector<Raster> out;
    for (double start : {-999.0, 0.25, 7.0}) {
        // Each raster holds 300 * 411 = 123300 doubles, or 986400 bytes, so its values cannot go
        // out in one small block.
        out.emplace_back(boost::extents[300][411]);
        const std::vector<double> values = ramp(out.back().num_elements(), start);
        std::copy(values.begin(), values.end(), out.back().data());
    }
    const std::vector<std::string> names = {"U", "V", "W"};
    struct Case {
        NetcdfFormat format;
        int createMode;
    };
    for (const Case& c : {Case{NetcdfFormat::Classic, NC_CLOBBER}, Case{NetcdfFormat::Netcdf4, NC_NETCDF4}}) {
        SCOPED_TRACE(c.createMode);
        ScratchDir dir;
        writeNetcdfRasters(dir.file("fast.nc"), out, names, c.format);
        writeWithDefaults(dir.file("plain.nc"), c.createMode, out, names);
        const std::string fast = testing::readFile(dir.file("fast.nc"));
        // The values alone take 2959200 bytes. Without this check, two files that both lacked
        // their data would pass as equal.
        EXPECT_GT(fast.size(), 3 * 300 * 411 * sizeof(double));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(fast == testing::readFile(dir.file("plain.nc")));
    }
}

TEST(NetcdfRasterWrite, FailuresThrowTheStatus)
{
    ScratchDir dir;
    std::vector<Raster> out(2, Raster(boost::extents[2][2]));
    // The directory does not exist, so creating the file already fails.
    EXPECT_THROW(writeNetcdfRasters(dir.file("no/such/dir/out.nc"), out, {"U", "V"}, NetcdfFormat::Classic),
                 int);
    // Two variables of one name: the second definition fails after creation.
    const std::string path = dir.file("dup.nc");
    EXPECT_THROW(writeNetcdfRasters(path, out, {"U", "U"}, NetcdfFormat::Netcdf4), int);
    // By default a failed write leaves its unfinished file behind. The next call fails in the same
    // way on the same path, but is told to remove the file.
    EXPECT_TRUE(testing::fileExists(path));
    EXPECT_THROW(writeNetcdfRasters(path, out, {"U", "U"}, NetcdfFormat::Classic, OnWriteFailure::RemoveFile),
                 int);
    EXPECT_FALSE(testing::fileExists(path));
}

// The library itself is not thread-safe; the exchange must be. Reads and
// writes on many threads print nothing on standard error either.
TEST(NetcdfRasterConcurrency, ParallelWritesAndReadsStayIntact)
{
    ScratchDir dir;
    ::testing::internal::CaptureStderr();
    constexpr int kThreads = 24;
    // One int per thread: the threads write to separate elements, so they need no lock, which the
    // packed bits of a std::vector<bool> would not allow.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Shapes differ between threads, from 10 by 7 for the first to 33 by 53 for the last,
            // so data that strayed from one thread to another would not compare equal.
            const std::size_t rows = 10 + t;
            const std::size_t cols = 7 + 2 * t;
            std::vector<Raster> out(2, Raster(boost::extents[rows][cols]));
            std::iota(out[0].data(), out[0].data() + out[0].num_elements(), double(t));
            std::iota(out[1].data(), out[1].data() + out[1].num_elements(), double(-t));
            const std::string path = dir.file("t" + std::to_string(t) + ".nc");
            for (int round = 0; round < 5; ++round) {
                // Odd threads write NetCDF-4 and even ones classic, so both formats are in use at
                // the same time. The variables carry the default names so that the read below
                // finds both, in the order they were written.
                writeNetcdfRasters(path, out, {"reflectivity", "CompositeReflectivity"},
                                   t % 2 ? NetcdfFormat::Netcdf4 : NetcdfFormat::Classic);
                std::vector<Raster> back;
                readNetcdfRasters(path, kDefaultNames, back);
                // Counts a round only when both rasters come back with equal shape and values;
                // each thread has to reach 5.
                if (back.size() == 2 && back[0] == out[0] && back[1] == out[1]) {
                    ++good[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Taken after the joins, so it covers what every thread printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(good, std::vector<int>(kThreads, 5));
}

} // namespace
} // namespace ozk
