// radar_sample run as a program; its files read back through NetCDF.

#include <ozk/sample/ReflectivitySequence.h>

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>

#include <netcdf.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozk {
namespace sample {
namespace {

// Each test gets a fresh fixture object and with it its own ScratchDir. The run helper reduces a
// program run to its exit status, and file builds paths inside that directory.
class RadarSample : public ::testing::Test {
protected:
    int run(const std::vector<std::string>& args) const
    {
        return testing::runProgram(RADAR_SAMPLE_PATH, args).status;
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

    testing::ScratchDir m_dir;
};

// Unequal width and height make swapped axes show up in the dimensions. The program and the test
// generate the sequence from the same options, and exact equality is expected because the variable
// stores doubles.
TEST_F(RadarSample, TimeSeriesInOneClassicFile)
{
    const std::string path = file("seq.nc");
    ASSERT_EQ(run({"-o", path, "--width", "40", "--height", "30", "--frames", "3", "--seed", "9"}), 0);
    EXPECT_EQ(testing::fileFormat(path), NC_FORMAT_CLASSIC);
    const testing::OutputVariable read = testing::readOutputVariable(path, "reflectivity");
    EXPECT_EQ(read.dims, (std::vector<size_t>{3, 30, 40}));

    SequenceOptions options;
    options.width = 40;
    options.height = 30;
    options.frames = 3;
    options.seed = 9;
    const auto frames = makeReflectivitySequence(options);
    // A frame holds 30 * 40 = 1200 values, so element 5 of frame 2 is read at 2405.
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < 1200; ++i)
            ASSERT_EQ(read.values[f * 1200 + i], frames[f].data()[i]) << f << " " << i;
}

// Covers the short option names and the numbering inserted before the extension; rows come first
// in the expected dimensions.
TEST_F(RadarSample, OneNetcdf4FilePerFrame)
{
    ASSERT_EQ(run({"-o", file("frame.nc"), "-x", "25", "-y", "20", "-n", "2", "-l", "2d", "-f", "netcdf4"}),
              0);
    for (const char* name : {"frame_000.nc", "frame_001.nc"}) {
        EXPECT_EQ(testing::fileFormat(file(name)), NC_FORMAT_NETCDF4);
        EXPECT_EQ(testing::readOutputVariable(file(name), "reflectivity").dims,
                  (std::vector<size_t>{20, 25}));
    }
}

// The cases fail at different stages: unknown layout and format words in main, a width of 0 in the
// generator, a non-numeric width in option parsing, and a missing directory when the file is
// created. The last argument identifies a failing case.
TEST_F(RadarSample, BadRequestsFail)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-o", file("a.nc"), "--layout", "4d"}, {"-o", file("a.nc"), "--format", "hdf"},
        {"-o", file("a.nc"), "--width", "0"},   {"-o", file("a.nc"), "--width", "many"},
        {"-o", file("missing/dir/a.nc")},
    };
    for (const auto& args : cases)
        EXPECT_EQ(run(args), 1) << args.back();
    EXPECT_EQ(run({"--help"}), 0);
}

} // namespace
} // namespace sample
} // namespace ozk
