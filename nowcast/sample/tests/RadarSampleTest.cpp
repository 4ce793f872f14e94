// radar_sample run as a program; its files read back through NetCDF.

#include <ozk/sample/ReflectivitySequence.h>

#include <netcdf.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ozk {
namespace sample {
namespace {

class RadarSample : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/radar_sample_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    int run(const std::string& arguments) const
    {
        const std::string command = std::string(RADAR_SAMPLE_PATH) + " " + arguments + " > '" + m_dir +
                                    "/stdout' 2> '" + m_dir + "/stderr'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_dir;
};

struct Variable {
    int format = 0;
    std::vector<size_t> dims;
    std::vector<double> values;
};

Variable readReflectivity(const std::string& path)
{
    Variable result;
    int id = 0;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR) << path;
    int var = 0;
    EXPECT_EQ(nc_inq_varid(id, "reflectivity", &var), NC_NOERR);
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    EXPECT_EQ(nc_inq_var(id, var, nullptr, nullptr, &ndims, dimids, nullptr), NC_NOERR);
    size_t count = 1;
    for (int d = 0; d < ndims; ++d) {
        size_t length = 0;
        nc_inq_dimlen(id, dimids[d], &length);
        result.dims.push_back(length);
        count *= length;
    }
    result.values.resize(count);
    EXPECT_EQ(nc_get_var_double(id, var, result.values.data()), NC_NOERR);
    nc_inq_format(id, &result.format);
    nc_close(id);
    return result;
}

TEST_F(RadarSample, TimeSeriesInOneClassicFile)
{
    const std::string path = m_dir + "/seq.nc";
    ASSERT_EQ(run("-o '" + path + "' --width 40 --height 30 --frames 3 --seed 9"), 0);
    const Variable read = readReflectivity(path);
    EXPECT_EQ(read.format, NC_FORMAT_CLASSIC);
    EXPECT_EQ(read.dims, (std::vector<size_t>{3, 30, 40}));

    SequenceOptions options;
    options.width = 40;
    options.height = 30;
    options.frames = 3;
    options.seed = 9;
    const auto frames = makeReflectivitySequence(options);
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t i = 0; i < 1200; ++i)
            ASSERT_EQ(read.values[f * 1200 + i], frames[f].data()[i]) << f << " " << i;
}

TEST_F(RadarSample, OneNetcdf4FilePerFrame)
{
    ASSERT_EQ(run("-o '" + m_dir + "/frame.nc' -x 25 -y 20 -n 2 -l 2d -f netcdf4"), 0);
    for (const char* name : {"/frame_000.nc", "/frame_001.nc"}) {
        const Variable read = readReflectivity(m_dir + name);
        EXPECT_EQ(read.format, NC_FORMAT_NETCDF4);
        EXPECT_EQ(read.dims, (std::vector<size_t>{20, 25}));
    }
}

TEST_F(RadarSample, BadRequestsFail)
{
    const std::string cases[] = {
        "-o '" + m_dir + "/a.nc' --layout 4d",
        "-o '" + m_dir + "/a.nc' --format hdf",
        "-o '" + m_dir + "/a.nc' --width 0",
        "-o '" + m_dir + "/a.nc' --width many",
        "-o '" + m_dir + "/missing/dir/a.nc'",
    };
    for (const std::string& arguments : cases)
        EXPECT_EQ(run(arguments), 1) << arguments;
    EXPECT_EQ(run("--help"), 0);
}

} // namespace
} // namespace sample
} // namespace ozk
