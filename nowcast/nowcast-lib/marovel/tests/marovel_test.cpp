#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Wait.h>

#include <ozk/raster_reader_process.h>

#include "hostile_acts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ozk {
namespace {

using testing::FixtureVariable;
using testing::ProgramResult;
using testing::ScratchDir;

const char* const kIni = "correlator = trec\n[trec]\nthreads = 1\n";

std::vector<double> values(const Raster& raster)
{
    return testing::flatten({raster});
}

// A working directory holding nowcast.ini.
class MarovelTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeFile(m_dir.file("nowcast.ini"), kIni); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    void write(const std::string& name, const std::vector<FixtureVariable>& vars, int mode = NC_CLOBBER)
    {
        testing::writeFixture(file(name), mode, vars);
    }
    // Runs a program in the directory; `fileSizeLimit` > 0 caps the size of
    // every file it writes.
    ProgramResult runHere(const std::string& program, const std::vector<std::string>& args,
                          long fileSizeLimit = 0)
    {
        testing::ChildOptions options;
        options.workDir = m_dir.path();
        options.maxFileSize = fileSizeLimit;
        return testing::runProgram(program, args, options);
    }
    ProgramResult run(const std::vector<std::string>& args, long fileSizeLimit = 0)
    {
        return runHere(MAROVEL_BINARY, args, fileSizeLimit);
    }
    // Runs and checks a success; returns the mean U and V of the result.
    std::pair<double, double> motion(const std::vector<std::string>& args,
                                     const std::string& output = "mvf.cdf")
    {
        const ProgramResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(testing::fileFormat(file(output)), NC_FORMAT_CLASSIC);
        const testing::OutputVariable U = testing::readOutputVariable(file(output), "U");
        const testing::OutputVariable V = testing::readOutputVariable(file(output), "V");
        EXPECT_EQ(U.dimNames, (std::vector<std::string>{"y", "x"}));
        EXPECT_EQ(U.units, "Grid/Time");
        EXPECT_EQ(V.units, "Grid/Time");
        m_shape = U.dims;
        return {testing::meanOfEstimates(U.values), testing::meanOfEstimates(V.values)};
    }

    ScratchDir m_dir;
    std::vector<std::size_t> m_shape;
};

TEST_F(MarovelTest, ThreeDimensionalInputUsesTheLastTwoFrames)
{
    // The first two frames differ in content but share the shape.
    write("seq.nc",
          {testing::frameVariable("reflectivity",
                                  {testing::echoField(50, 70, 9, 9), testing::echoField(50, 70, -5, 4),
                                   testing::echoField(50, 70, 0, 0), testing::echoField(50, 70, 2, 1)})});
    const auto uv = motion({"seq.nc"});
    EXPECT_EQ(m_shape, (std::vector<std::size_t>{50, 70}));
    EXPECT_NEAR(uv.first, 2.0, 0.5);
    EXPECT_NEAR(uv.second, 1.0, 0.5);
}

TEST_F(MarovelTest, FilesAreTakenInArgumentOrder)
{
    write("a.nc", {{"CompositeReflectivity", NC_FLOAT, {40, 60}, values(testing::echoField(40, 60, 0, 0))}});
    write("b.nc", {{"CompositeReflectivity", NC_DOUBLE, {40, 60}, values(testing::echoField(40, 60, -2, 0))}},
          NC_NETCDF4);
    const auto forward = motion({"a.nc", "b.nc"});
    EXPECT_NEAR(forward.first, -2.0, 0.5);
    EXPECT_NEAR(forward.second, 0.0, 0.5);
    const auto backward = motion({"b.nc", "a.nc", "-o", "back.cdf"}, "back.cdf");
    EXPECT_NEAR(backward.first, 2.0, 0.5);
}

TEST_F(MarovelTest, IdenticalRastersGiveZeros)
{
    const Raster a = testing::echoField(30, 30, 0, 0);
    write("same.nc", {testing::frameVariable("reflectivity", {a, a})});
    testing::writeFile(file("mvf.cdf"), std::string(100000, 'x')); // replaced
    const ProgramResult r = run({"same.nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"U", "V"}) {
        const testing::OutputVariable var = testing::readOutputVariable(file("mvf.cdf"), name);
        EXPECT_EQ(var.dims, (std::vector<std::size_t>{30, 30}));
        for (double v : var.values) {
            ASSERT_TRUE(v == 0.0 || v == -999.0) << v;
        }
        EXPECT_EQ(testing::meanOfEstimates(var.values), 0.0);
    }
}

TEST_F(MarovelTest, OptionsChooseVariableConfigAndOutput)
{
    const Raster a = testing::echoField(30, 40, 0, 0);
    const Raster b = testing::echoField(30, 40, 1, 0);
    write("dbz.nc", {testing::frameVariable("dbz", {a, b}), testing::frameVariable("reflectivity", {b, a})});
    testing::writeFile(file("other.ini"), kIni);
    ::unlink(file("nowcast.ini").c_str());
    const auto uv = motion({"--varname", "dbz", "-c", "other.ini", "--output", "out.nc", "dbz.nc"}, "out.nc");
    EXPECT_NEAR(uv.first, 1.0, 0.5);
    EXPECT_FALSE(testing::fileExists(file("mvf.cdf")));
}

TEST_F(MarovelTest, HelpNeedsNothingElse)
{
    ::unlink(file("nowcast.ini").c_str());
    for (const char* option : {"--help", "-h"}) {
        const ProgramResult r = run({option, "--bogus-is-not-reached-either"});
        EXPECT_EQ(r.status, 1); // an unknown option fails the parse first
        const ProgramResult h = run({option, "missing.nc"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.err, "");
        EXPECT_EQ(h.out.rfind("Usage: marovel [options] infile...\nAllowed options:\n", 0), 0u) << h.out;
        for (const char* line : {"  -h [ --help ] ", "Produce help message",
                                 "  -c [ --config ] arg (=nowcast.ini) Configuration file",
                                 "  -o [ --output ] arg (=mvf.cdf)     Output file",
                                 "  -v [ --verbosity ] arg ", "  -n [ --varname ] arg "}) {
            EXPECT_NE(h.out.find(line), std::string::npos) << line;
        }
        EXPECT_EQ(h.out.find("input_file"), std::string::npos);
        EXPECT_EQ(h.out.substr(h.out.size() - 2), "\n\n");
    }
    EXPECT_FALSE(testing::fileExists(file("mvf.cdf")));
}

// Every failure: exit status 1, exactly one line on standard error, nothing
// on standard output, and no output file.
TEST_F(MarovelTest, FailuresGiveOneLineAndNoOutput)
{
    const Raster a = testing::echoField(20, 20, 0, 0);
    write("good.nc", {testing::frameVariable("reflectivity", {a, a})});
    write("one.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(a)}});
    write("wide.nc", {{"reflectivity", NC_DOUBLE, {20, 21}, {}}});
    write("rank1.nc", {{"reflectivity", NC_DOUBLE, {400}, {}}});
    write("rank4.nc", {{"reflectivity", NC_DOUBLE, {2, 2, 10, 10}, {}}});
    write("huge.nc", {{"reflectivity", NC_DOUBLE, {100, 4096, 4096}, {}}}, NC_NETCDF4);
    testing::writeFile(file("text.nc"), "this is not a NetCDF file\n");
    const std::string bytes = testing::readFile(file("good.nc"));
    testing::writeFile(file("cut.nc"), bytes.substr(0, bytes.size() - 64));
    write("good4.nc", {testing::frameVariable("reflectivity", {a, a})}, NC_NETCDF4);
    const std::string bytes4 = testing::readFile(file("good4.nc"));
    testing::writeFile(file("cut4.nc"), bytes4.substr(0, bytes4.size() / 2));
    ASSERT_EQ(::mkdir(file("adir").c_str(), 0700), 0);
    testing::writeFile(file("dims.nc"), testing::classicDeclaring(0x0A, 1u << 30, 80));
    testing::writeFile(file("vars.nc"), testing::classicDeclaring(0x0B, 1u << 31, 96));

    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* ini; // nullptr: the default INI
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no input", {}, nullptr, "Cannot nowcast without input files."},
        {"unknown option", {"--bogus", "good.nc"}, nullptr, "error: unrecognised option '--bogus'"},
        {"missing value",
         {"good.nc", "-v"},
         nullptr,
         "error: the required argument for option '--verbosity' is missing"},
        {"malformed value",
         {"-v", "abc", "good.nc"},
         nullptr,
         "error: the argument ('abc') for option '--verbosity' is invalid"},
        {"no INI file", {"-c", "none.ini", "good.nc"}, nullptr, "error: none.ini: cannot open file"},
        {"broken INI", {"good.nc"}, "correlator = trec\n[trec\n", "error: nowcast.ini(2): unmatched '['"},
        {"no correlator", {"good.nc"}, "[trec]\nspeed_limit = 3\n", "error: No such node (correlator)"},
        {"no section",
         {"good.nc"},
         "correlator = foo\n[trec]\nspeed_limit = 3\n",
         "error: No such node (foo)"},
        {"darts",
         {"good.nc"},
         "correlator = darts\n[darts]\nscale_down_factor = 2\n",
         "error: Unknown algorithm: darts"},
        {"missing input", {"good.nc", "missing.nc"}, nullptr, "Exception of unknown type!"},
        {"not NetCDF", {"text.nc", "good.nc"}, nullptr, "Exception of unknown type!"},
        {"truncated", {"cut.nc"}, nullptr, "Exception of unknown type!"},
        {"truncated NetCDF-4", {"cut4.nc"}, nullptr, "Exception of unknown type!"},
        {"a directory", {"adir"}, nullptr, "Exception of unknown type!"},
        {"header declaring 2^30 dimensions", {"dims.nc"}, nullptr, "Exception of unknown type!"},
        {"header declaring 2^31 variables", {"good.nc", "vars.nc"}, nullptr, "Exception of unknown type!"},
        {"one raster", {"one.nc"}, nullptr, "Need at least two input rasters to run TREC"},
        {"rank 1", {"rank1.nc"}, nullptr, "Need at least two input rasters to run TREC"},
        {"rank 4", {"rank4.nc"}, nullptr, "Need at least two input rasters to run TREC"},
        {"unknown variable",
         {"-n", "dbz", "good.nc"},
         nullptr,
         "Need at least two input rasters to run TREC"},
        {"declared too large", {"huge.nc"}, nullptr, "error: input rasters exceed the size limit"},
        {"shapes differ", {"one.nc", "wide.nc"}, nullptr, "error: Input rasters dimensions mismatch"},
        {"output directory missing",
         {"-o", "no/such/dir/mvf.cdf", "good.nc"},
         nullptr,
         "Exception of unknown type!"},
        {"output is a directory", {"-o", "adir", "good.nc"}, nullptr, "Exception of unknown type!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::writeFile(file("nowcast.ini"), c.ini ? c.ini : kIni);
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(testing::fileExists(file("mvf.cdf")));
    }
    EXPECT_TRUE(testing::fileExists(file("adir")));
}

TEST_F(MarovelTest, FailedWriteLeavesNoOutput)
{
    const Raster a = testing::echoField(60, 80, 0, 0);
    write("in.nc", {testing::frameVariable("reflectivity", {a, a})});
    // Every file the program writes is capped far below the output's size.
    const ProgramResult r = run({"in.nc"}, 8192);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Exception of unknown type!\n");
    EXPECT_FALSE(testing::fileExists(file("mvf.cdf")));
}

TEST_F(MarovelTest, VerbosityOneNamesEachFile)
{
    const Raster a = testing::echoField(20, 20, 0, 0);
    write("a.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(a)}});
    write("b.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(a)}});
    const ProgramResult r = run({"-v", "1", "a.nc", "b.nc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "File: a.nc\nFile: b.nc\n");
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST_F(MarovelTest, VerbosityTwoReportsEverything)
{
    Raster a(boost::extents[200][300]);
    std::iota(a.data(), a.data() + a.num_elements(), 0.0);
    write("big.nc", {{"reflectivity", NC_DOUBLE, {200, 300}, values(a)}});
    write("small.nc",
          {{"other", NC_DOUBLE, {2}, {1, 2}}, {"reflectivity", NC_FLOAT, {1, 200, 300}, values(a)}});
    testing::writeFile(file("nowcast.ini"), "correlator = trec\n[trec]\nthreads = 1\nspeed_limit = 4\n");
    const ProgramResult r = run({"-v", "2", "big.nc", "small.nc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    const std::vector<std::string> head = {
        "The Correlator is trec",
        "threads = 1",
        "speed_limit = 4",
        "File: big.nc",
        "    Variable: reflectivity",
        "        type=DOUBLE; dims=2; attr_count=0",
        "             reflectivity_dim0(0): 200",
        "             reflectivity_dim1(1): 300",
        "File: small.nc",
        "    Variable: reflectivity",
        "        type=FLOAT; dims=3; attr_count=0",
        "             reflectivity_dim0(1): 1",
        "             reflectivity_dim1(2): 200",
        "             reflectivity_dim2(3): 300",
        "Configuration file was set to nowcast.ini",
        "Output file was set to mvf.cdf",
        "Input files are: big.nc small.nc ",
        "Raster 200x300",
    };
    ASSERT_GT(out.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + head.size()), head);
    // 200 rows: every second row and column, from index 0.
    const std::size_t first = head.size();
    EXPECT_EQ(out[first].substr(0, 10), "0 2 4 6 8 ");
    EXPECT_EQ(out[first + 1].substr(0, 16), "600 602 604 606 ");
    std::istringstream row(out[first]);
    EXPECT_EQ(std::distance(std::istream_iterator<double>(row), std::istream_iterator<double>()), 150);
    EXPECT_EQ(out[first + 100], "Raster 200x300");
    EXPECT_EQ(out[first + 201], "U and V rasters:");
    EXPECT_EQ(out[first + 202], "Raster 200x300");
    EXPECT_EQ(out[first + 303], "Raster 200x300");
    EXPECT_EQ(out.size(), first + 404);
}

TEST_F(MarovelTest, VariableReportNamesTheStoredType)
{
    std::vector<double> frames(2 * 20 * 20);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = static_cast<double>(i % 40);
    }
    struct Case {
        nc_type type;
        int mode;
        const char* name; // empty for codes outside 1 to 6
        int status;       // text cannot be read as numbers
    };
    const std::vector<Case> cases = {
        {NC_BYTE, NC_CLOBBER, "BYTE", 0},   {NC_CHAR, NC_CLOBBER, "CHAR", 1},
        {NC_SHORT, NC_CLOBBER, "SHORT", 0}, {NC_INT, NC_CLOBBER, "INT", 0},
        {NC_FLOAT, NC_CLOBBER, "FLOAT", 0}, {NC_DOUBLE, NC_CLOBBER, "DOUBLE", 0},
        {NC_UBYTE, NC_NETCDF4, "", 0},      {NC_INT64, NC_NETCDF4, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        write("typed.nc",
              {{"reflectivity", c.type, {2, 20, 20}, c.type == NC_CHAR ? std::vector<double>() : frames}},
              c.mode);
        const ProgramResult r = run({"-v", "2", "typed.nc"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.status == 0 ? "" : "Exception of unknown type!\n");
        const std::vector<std::string> out = lines(r.out);
        const auto variable = std::find(out.begin(), out.end(), "    Variable: reflectivity");
        ASSERT_NE(variable, out.end()) << r.out;
        ASSERT_NE(variable + 1, out.end());
        EXPECT_EQ(variable[1], std::string("        type=") + c.name + "; dims=3; attr_count=0");
    }
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A classic file may hold names that NetCDF refuses to write, escape
// sequences among them; the library reads them. The reports print them
// escaped, and the run goes as it goes on the file with a plain name.
TEST_F(MarovelTest, NamesFromTheFileAreReportedEscaped)
{
    struct Case {
        const char* label;
        const char* variable;
        std::string placeholder; // written through the library
        std::string name;        // of the same length, put in its place
        std::string printed;     // the placeholder's part of the report
        std::string escaped;     // the name's
    };
    const std::vector<Case> cases = {
        {"dimension", "reflectivity", "reflectivity_dim1", "\x1B[31my_dimension1",
         "             reflectivity_dim1(", "             \\x1B[31my_dimension1("},
        {"variable", "dbz_name", "dbz_name", "\x1B[31mdbz", "    Variable: dbz_name\n",
         "    Variable: \\x1B[31mdbz\n"},
    };
    const std::vector<Raster> frames = {testing::echoField(20, 20, 0, 0), testing::echoField(20, 20, 1, 0)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write("plain.nc", {testing::frameVariable(c.variable, frames)});
        const std::string plain = testing::readFile(file("plain.nc"));
        const ProgramResult expected = run({"-v", "2", "-n", c.variable, "plain.nc"});
        ASSERT_EQ(expected.status, 0) << expected.err;
        const std::string motion = testing::readFile(file("mvf.cdf"));
        ::unlink(file("mvf.cdf").c_str());

        testing::writeFile(file("plain.nc"), testing::classicRenamed(plain, c.placeholder, c.name));
        const std::string variable = c.variable == c.placeholder ? c.name : c.variable;
        const ProgramResult r = run({"-v", "2", "-n", variable, "plain.nc"});
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(testing::readFile(file("mvf.cdf")), motion);
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
        EXPECT_NE(r.out.find(c.escaped), std::string::npos) << r.out;
        EXPECT_EQ(r.out, replaced(expected.out, c.printed, c.escaped));
    }
}

TEST_F(MarovelTest, RunsOnAGeneratedSampleSequence)
{
    for (const char* format : {"classic", "netcdf4"}) {
        SCOPED_TRACE(format);
        const ProgramResult sample = runHere(
            RADAR_SAMPLE_BINARY, {"-o", "sample.nc", "-n", "4", "-x", "200", "-y", "150", "-f", format});
        ASSERT_EQ(sample.status, 0) << sample.err;
        const ProgramResult r = run({"-v", "1", "sample.nc"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "File: sample.nc\n");
        for (const char* name : {"U", "V"}) {
            const testing::OutputVariable var = testing::readOutputVariable(file("mvf.cdf"), name);
            EXPECT_EQ(var.dims, (std::vector<std::size_t>{150, 200}));
            // Moving echoes give estimates within the search radius.
            const double mean = testing::meanOfEstimates(var.values);
            EXPECT_NE(mean, -999);
            EXPECT_LE(std::abs(mean), 15.0);
        }
    }
}

// An instrumented reader that crashes writes the sanitizer's report to the
// standard error it shares with marovel, before marovel's own line. The
// reader's address space is left unlimited in exactly those builds.
constexpr bool kReaderReportsCrashes = !kReaderAddressSpaceLimited;

// marovel's own part of its standard error.
std::string marovelErr(const std::string& err)
{
    if (!kReaderReportsCrashes || err.size() < 2) {
        return err;
    }
    const std::size_t previous = err.rfind('\n', err.size() - 2);
    return previous == std::string::npos ? err : err.substr(previous + 1);
}

// A run of marovel that must end within `limit`: its result.
ProgramResult runBounded(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, std::chrono::seconds limit)
{
    testing::ChildOptions options;
    options.workDir = dir;
    testing::ChildProcess child(program, args, options);
    const std::optional<int> status = child.waitExit(limit);
    EXPECT_TRUE(status.has_value()) << "marovel still running after " << limit.count() << " s";
    if (!status) {
        child.kill();
    }
    ProgramResult r;
    r.status = status.value_or(-1);
    r.signal = child.signal();
    r.out = child.out();
    r.err = marovelErr(child.err());
    return r;
}

// The rule for any input: a motion field and nothing on standard error, or
// one line, status 1 and no output file.
void expectResultOrOneLine(const ProgramResult& r, const std::string& output)
{
    if (r.status == 0) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(testing::fileExists(output));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_FALSE(testing::fileExists(output));
    }
}

// NetCDF-4 files with bytes of their HDF5 structures changed: whatever the
// library makes of them (a status, a crash, an endless loop), marovel ends
// by the reader's limits with a result or one line. The changes cover the
// superblock, the object headers, the B-trees and the heaps of a small file.
TEST_F(MarovelTest, DamagedNetcdf4InputsEndWithOneLineInBoundedTime)
{
    write("good4.nc", {testing::frameVariable("reflectivity", {testing::echoField(24, 24, 0, 0),
                                                              testing::echoField(24, 24, 1, 0)})},
          NC_NETCDF4);
    const std::string bytes = testing::readFile(file("good4.nc"));
    const std::size_t span = std::min<std::size_t>(bytes.size(), 8192);
    std::size_t failures = 0;
    for (std::size_t offset = 0; offset + 4 <= span; offset += 97) {
        for (const char value : {'\xff', '\0'}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " value " + std::to_string(int(value)));
            std::string damaged = bytes;
            damaged.replace(offset, 4, 4, value);
            testing::writeFile(file("bad.nc"), damaged);
            ::unlink(file("mvf.cdf").c_str());
            // Two steps of the reader's 30 s deadline at most, and the start.
            const ProgramResult r = runBounded(MAROVEL_BINARY, {"bad.nc"}, m_dir.path(), std::chrono::seconds(120));
            expectResultOrOneLine(r, file("mvf.cdf"));
            failures += r.status != 0;
        }
    }
    EXPECT_GT(failures, 0u);
}

// marovel needs no program beside it: copied alone into a directory of its
// own, it reads its inputs (in reader processes forked from itself).
TEST_F(MarovelTest, NeedsNoProgramBesideIt)
{
    namespace fs = std::filesystem;
    ScratchDir bin;
    const std::string marovel = bin.file("marovel");
    fs::copy_file(MAROVEL_BINARY, marovel);
    const Raster a = testing::echoField(20, 20, 0, 0);
    write("good.nc", {testing::frameVariable("reflectivity", {a, testing::echoField(20, 20, 1, 0)})});
    const ProgramResult r = runBounded(marovel, {"good.nc"}, m_dir.path(), std::chrono::seconds(120));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testing::fileExists(file("mvf.cdf")));
}

// True when `pid` holds a descriptor to the file at `path`.
bool holds(pid_t pid, const std::string& path)
{
    struct stat target;
    if (::stat(path.c_str(), &target) != 0) {
        return false;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && fd != std::filesystem::directory_iterator(); fd.increment(ec)) {
        struct stat held;
        if (::stat(fd->path().c_str(), &held) == 0 && held.st_dev == target.st_dev &&
            held.st_ino == target.st_ino) {
            return true;
        }
    }
    return false;
}

// A reader that crashes while it reads: one line, status 1, no output
// file, and marovel's report of the files up to the one it was reading.
// The reader is caught holding a named pipe, waiting for data from its
// writer, and ended with SIGSEGV.
TEST_F(MarovelTest, ReaderThatCrashesGivesOneLine)
{
    const Raster a = testing::echoField(20, 20, 0, 0);
    write("good.nc", {testing::frameVariable("reflectivity", {a, a})});
    ASSERT_EQ(::mkfifo(file("pipe.nc").c_str(), 0600), 0);
    testing::ChildOptions options;
    options.workDir = m_dir.path();
    testing::ChildProcess marovel(MAROVEL_BINARY, {"-v", "1", "good.nc", "pipe.nc"}, options);
    // A writer can open the pipe once marovel has opened it for the reader:
    // the reader then waits for data that never comes.
    int writer = -1;
    ASSERT_TRUE(testing::waitFor(
        [&] { return (writer = ::open(file("pipe.nc").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        "marovel to open the named pipe"));
    pid_t reader = -1;
    ASSERT_TRUE(testing::waitFor(
        [&] {
            for (pid_t child : testing::childrenOf(marovel.pid())) {
                reader = holds(child, file("pipe.nc")) ? child : reader;
            }
            return reader > 0;
        },
        "a reader of marovel to hold the named pipe"));
    ASSERT_EQ(::kill(reader, SIGSEGV), 0);
    const std::optional<int> status = marovel.waitExit(std::chrono::seconds(120));
    ASSERT_TRUE(status.has_value()) << "marovel still running";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(marovelErr(marovel.err()), "error: input rasters could not be read safely\n");
    EXPECT_EQ(marovel.out(), "File: good.nc\nFile: pipe.nc\n");
    EXPECT_FALSE(testing::fileExists(file("mvf.cdf")));
    ::close(writer);
}

// A reader taken over by its file (the stand-in acting it out in its
// sandbox), as the first file's reader forked ahead or as one of the reader
// host's: one line (that of the error status, for a call refused with an
// error), status 1, no output file, and nothing reached. The acts aim at
// marovel itself, which a kill would end with a signal; good files still
// give a result.
TEST_F(MarovelTest, TakenOverReaderGivesOneLineAndReachesNothing)
{
    testing::HostileTargets targets(m_dir);
    write("a.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(testing::echoField(20, 20, 0, 0))}});
    write("b.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(testing::echoField(20, 20, 1, 0))}});
    const std::string output = file("mvf.cdf");
    const auto runDouble = [&](const std::vector<std::string>& args) {
        return runBounded(MAROVEL_READER_DOUBLE, args, m_dir.path(), std::chrono::seconds(120));
    };
    // The reader forked ahead takes the first file, the host's the second.
    const std::vector<std::vector<std::string>> orders = {{"hostile.nc", "a.nc"}, {"a.nc", "hostile.nc"}};
    for (const testing::HostileAct& act : testing::hostileActs()) {
        testing::writeFile(file("hostile.nc"), targets.input(act));
        const std::string line =
            act.refused ? "Exception of unknown type!" : "error: input rasters could not be read safely";
        for (const std::vector<std::string>& args : orders) {
            SCOPED_TRACE(std::string(act.word) + ": " + args[0] + " " + args[1]);
            const ProgramResult r = runDouble(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, line + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ((r.out + r.err).find(testing::HostileTargets::kSecret), std::string::npos);
            EXPECT_FALSE(testing::fileExists(output));
            EXPECT_FALSE(targets.fileCreated());
            EXPECT_FALSE(targets.connected());
        }
        const ProgramResult r = runDouble({"a.nc", "b.nc"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(testing::fileExists(output));
        ::unlink(output.c_str());
    }
}

// What a reader writes on its standard error (here 128 KiB full of control
// bytes, after it tried to move its standard error far on) never reaches
// marovel's terminal as it is: at -v 2 it is printed escaped among the
// reports, otherwise dropped; standard error holds marovel's one line.
TEST_F(MarovelTest, ReaderWordsArePrintedEscapedAtVerbosityTwoOnly)
{
    write("a.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(testing::echoField(20, 20, 0, 0))}});
    testing::writeFile(file("scribble.nc"), "scribble\n");
    const auto printable = [](const std::string& text) {
        return std::none_of(text.begin(), text.end(), [](char c) { return (c < 0x20 && c != '\n') || c == 0x7F; });
    };
    // The reader forked ahead takes the first file, the host's the second.
    for (const std::vector<std::string>& files :
         std::vector<std::vector<std::string>>{{"scribble.nc", "a.nc"}, {"a.nc", "scribble.nc"}}) {
        for (const char* verbosity : {"0", "2"}) {
            SCOPED_TRACE(files[0] + " -v " + verbosity);
            const ProgramResult r = runBounded(MAROVEL_READER_DOUBLE, {"-v", verbosity, files[0], files[1]},
                                               m_dir.path(), std::chrono::seconds(120));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Exception of unknown type!\n");
            EXPECT_TRUE(printable(r.out));
            const std::size_t heard = r.out.find(" wrote: \\x1B[31m[INFO]: reader\\x07\\x0D\\x0A");
            EXPECT_EQ(heard != std::string::npos, std::string(verbosity) == "2") << r.out.substr(0, 200);
        }
    }
}

// Killed while a reader sleeps, marovel leaves no reader or host behind.
TEST_F(MarovelTest, ReadersEndWithMarovel)
{
    write("a.nc", {{"reflectivity", NC_DOUBLE, {20, 20}, values(testing::echoField(20, 20, 0, 0))}});
    testing::writeFile(file("hang.nc"), "hang\n");
    testing::ChildOptions options;
    options.workDir = m_dir.path();
    testing::ChildProcess marovel(MAROVEL_READER_DOUBLE, {"a.nc", "hang.nc"}, options);
    std::set<pid_t> children;
    EXPECT_TRUE(testing::waitFor(
        [&] {
            children = testing::childrenOf(marovel.pid());
            return std::any_of(children.begin(), children.end(),
                               [](pid_t child) { return testing::sleepsIn(child, "futex"); });
        },
        "marovel's reader to sleep"));
    marovel.kill();
    for (pid_t child : children) {
        EXPECT_TRUE(testing::waitFor([&] { return testing::processEnded(child); }, "marovel's children to end"));
    }
}

} // namespace
} // namespace ozk
