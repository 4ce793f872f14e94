/*
 * Drives NowcastProcessing through its public calls and checks the result code, the reply bytes,
 * the error string, the log and the temporary files. Most tests hand a request path and a NetCDF
 * body to the fixture's request(), which makes a new object, captures standard output and standard
 * error, and takes the temporary file names from the captured log to see that none remains. The
 * environment variable, the log level and the current directory belong to the whole process, so
 * the fixture or the test that changes them sets them again afterwards. Further tests check frame
 * stamps and temporary file stamps without a request.
 */
#include "processing_log_capture.h"

#include <ozk/testkit/BriscaPaths.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Server.h>

#include <ozk/frame_stamps.h>
#include <ozk/journal_logger.h>
#include <ozk/nowcast_processing.h>
#include <ozk/tmp_file_stamp.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace ozk {
namespace {

using testing::FixtureVariable;
using testing::ScratchDir;

// The motion-field path with an empty first segment and a query.
const std::string kMvfRequest = "/" + testing::kMvfPath + "?param1=one&param2=two";

// The temporary files a request used, from its debug log.
std::vector<std::string> tmpFilesOf(const std::string& log)
{
    return testing::temporaryFilesInLog(log);
}

// The initial values differ from what a finished request gives: -1 is neither the 0 nor the 1 the
// tests expect, and "untouched" still standing in out shows that a failed request wrote no reply.
struct Outcome {
    int result = -1;
    std::string out = "untouched";
    std::string error;
    std::string log; // standard output
    std::string stderrText;
};

// A working directory with nowcast.ini, BRISCA_PROPERTIES pointing at it,
// and the log at debug level so that the temporary files can be followed.
class NowcastProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeIni("correlator = trec\n[trec]\nthreads = 1\n");
        ::setenv("BRISCA_PROPERTIES", m_dir.path().c_str(), 1);
        // The names of the temporary files are taken from the log. Without the debug lines
        // tmpFilesOf() would find no names, and expectNoTmpFiles() would pass without having
        // looked at a file.
        JournalLogger::level = 7;
    }
    void TearDown() override
    {
        ::unsetenv("BRISCA_PROPERTIES");
        // The level is shared by the whole process and outlives the test. This sets a fixed 6, not
        // the value found before SetUp.
        JournalLogger::level = 6;
    }
    void writeIni(const std::string& text) { testing::writeFile(m_dir.file("nowcast.ini"), text); }

    std::string netcdf(const std::vector<FixtureVariable>& vars, int mode = NC_NETCDF4)
    {
        // The fixture writer needs a path, while a request takes bytes, so the file is written and
        // read back. Every call uses the same body.nc: keep the returned bytes, not the file.
        // NC_NETCDF4 gives the HDF5-based format, NC_CLOBBER alone the classic one.
        const std::string path = m_dir.file("body.nc");
        testing::writeFixture(path, mode, vars);
        return testing::readFile(path);
    }

    // One request on a fresh object; fails the test if it leaves a temporary
    // file behind.
    static Outcome request(const std::string& path, const std::string& body)
    {
        Outcome o;
        NowcastProcessing processing;
        ::testing::internal::CaptureStderr();
        {
            // The capture lives only in this block, so its text has to be copied into the outcome
            // before the block ends.
            testing::CoutCapture log;
            try {
                o.result = processing.generate_data(path, body, &o.out);
            } catch (...) {
                // GoogleTest allows one capture of standard error at a time. It must be ended on
                // this path too, or the next request() in the same test would abort when it starts
                // its own.
                o.stderrText = ::testing::internal::GetCapturedStderr();
                expectNoTmpFiles(log.text());
                // Passed on so that the caller can check the type of the exception; the files have
                // been checked by then, so a throwing request must clean up as well.
                throw;
            }
            o.log = log.text();
        }
        o.stderrText = ::testing::internal::GetCapturedStderr();
        o.error = processing.get_error_string();
        expectNoTmpFiles(o.log);
        return o;
    }

    static void expectNoTmpFiles(const std::string& log)
    {
        // An empty list passes. Tests that depend on files having been used check the number of
        // names themselves, as MovedEchoGivesItsMotion does with 2.
        for (const std::string& file : tmpFilesOf(log)) {
            EXPECT_FALSE(testing::temporaryFileLeft(file)) << file;
        }
    }

    ScratchDir m_dir;
};

// Turns reply bytes back into a variable by way of a file, because the readers take a path. Each
// use also checks that the reply is NetCDF-4, whatever format the request had.
testing::OutputVariable outputVariable(const std::string& bytes, const std::string& name)
{
    ScratchDir dir;
    const std::string path = dir.file("reply.nc");
    testing::writeFile(path, bytes);
    EXPECT_EQ(testing::fileFormat(path), NC_FORMAT_NETCDF4);
    return testing::readOutputVariable(path, name);
}

TEST_F(NowcastProcessingTest, MovedEchoGivesItsMotion)
{
    // The second echo is displaced by 3 and -2. The third argument of echoField is expected back
    // as U and the fourth as V, so swapped components or a wrong sign would miss the tolerance of
    // 0.5 below.
    const std::vector<Raster> rasters = {testing::echoField(60, 80, 0, 0), testing::echoField(60, 80, 3, -2)};
    const Outcome o = request(kMvfRequest, netcdf({testing::frameVariable("reflectivity", rasters)}));
    ASSERT_EQ(o.result, 0) << o.error;
    // One name for the input and one for the output. This also shows that the check for leftover
    // files in request() had something to check.
    EXPECT_EQ(tmpFilesOf(o.log).size(), 2u);
    const testing::OutputVariable U = outputVariable(o.out, "U");
    const testing::OutputVariable V = outputVariable(o.out, "V");
    EXPECT_EQ(U.dims, (std::vector<std::size_t>{60, 80}));
    EXPECT_EQ(U.dimNames, (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(U.units, "Grid/Time");
    EXPECT_EQ(V.units, "Grid/Time");
    EXPECT_NEAR(testing::meanOfEstimates(U.values), 3.0, 0.5);
    EXPECT_NEAR(testing::meanOfEstimates(V.values), -2.0, 0.5);
}

TEST_F(NowcastProcessingTest, IdenticalRastersInEveryLayoutGiveNoMotion)
{
    const Raster a = testing::echoField(30, 40, 0, 0);
    auto flat = [](const Raster& r) { return testing::flatten({r}); };
    struct Case {
        const char* label;
        std::vector<FixtureVariable> vars;
        int mode;
    };
    // Rasters may come as the frames of one 3-D variable or as separate 2-D variables. The second
    // case also mixes float with double and the two accepted names; each of its variables holds 30
    // * 40 = 1200 values.
    const std::vector<Case> cases = {
        {"3-D classic", {testing::frameVariable("CompositeReflectivity", {a, a, a})}, NC_CLOBBER},
        {"two 2-D variables",
         {{"reflectivity", NC_FLOAT, {30, 40}, flat(a)},
          {"CompositeReflectivity", NC_DOUBLE, {30, 40}, flat(a)}},
         NC_NETCDF4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = request(kMvfRequest, netcdf(c.vars, c.mode));
        ASSERT_EQ(o.result, 0) << o.error;
        for (const char* name : {"U", "V"}) {
            const testing::OutputVariable var = outputVariable(o.out, name);
            EXPECT_EQ(var.dims, (std::vector<std::size_t>{30, 40}));
            for (double v : var.values) {
                // A cell holds either an exact zero or -999, the mark for no estimate. No
                // tolerance is needed, since the rasters are identical.
                ASSERT_TRUE(v == 0.0 || v == -999.0) << name << " " << v;
            }
            // The loop above would also accept a grid of nothing but -999. The mean of such a grid
            // is -999, as IniIsReadForEveryRequest expects, so a mean of zero proves that at least
            // one cell was estimated.
            EXPECT_EQ(testing::meanOfEstimates(var.values), 0.0);
        }
    }
}

TEST_F(NowcastProcessingTest, FailuresAnsweredWithTheirText)
{
    const Raster a = testing::echoField(20, 20, 0, 0);
    const std::vector<double> flatA = testing::flatten({a});
    // Classic format, because there the values follow the header. The two frames hold 2 * 20 * 20
    // = 800 values, so cutting 500 bytes off the end shortens the data and leaves the header
    // whole.
    const std::string twoFrames = netcdf({testing::frameVariable("reflectivity", {a, a})}, NC_CLOBBER);
    struct Case {
        const char* label;
        std::string path;
        std::string body;
        std::string error;
        // Whether the text is also expected on standard error. Where this is false, standard error
        // must stay empty.
        bool onStderr;
    };
    // The bad paths, advect and sleep are refused whatever the body holds. One 2-D variable gives
    // one raster and an unknown name gives none, and both get the same answer. The oversized case
    // declares 100 * 4096 * 4096 = 1,677,721,600 cells but supplies no values, so the declared
    // shape alone must lead to the refusal.
    const std::vector<Case> cases = {
        {"bad action", "/plenk-nowcast/api/v2/mvf1/", "", "Unknown algorithm type. Should be mvf or advect",
         false},
        {"bad version", "/plenk-nowcast/api/v1/mvf/", "", "Unknown algorithm type. Should be mvf or advect",
         false},
        {"advect", "/a/b/v2/advect", "x", "Error: Advection not implemented yet", false},
        {"sleep", "/a/b/v2/sleep", "x", "Error: Sleep test not implemented yet", false},
        {"random bytes", kMvfRequest, std::string(3000, '\x17'), "Exception of unknown type!", true},
        {"empty body", kMvfRequest, "", "Exception of unknown type!", true},
        {"truncated classic", kMvfRequest, twoFrames.substr(0, twoFrames.size() - 500),
         "Exception of unknown type!", true},
        {"one raster", kMvfRequest, netcdf({{"reflectivity", NC_DOUBLE, {20, 20}, flatA}}),
         "Need at least two input rasters to run TREC", false},
        {"no matching variable", kMvfRequest, netcdf({{"dbz", NC_DOUBLE, {2, 20, 20}, {}}}),
         "Need at least two input rasters to run TREC", false},
        {"shapes differ", kMvfRequest,
         netcdf({{"reflectivity", NC_DOUBLE, {20, 20}, flatA},
                 {"CompositeReflectivity", NC_DOUBLE, {20, 21}, {}}}),
         "error: Input rasters dimensions mismatch", true},
        {"declared too large", kMvfRequest, netcdf({{"reflectivity", NC_DOUBLE, {100, 4096, 4096}, {}}}),
         "error: input rasters exceed the size limit", true},
        {"text variable", kMvfRequest, netcdf({{"reflectivity", NC_CHAR, {2, 4, 4}, {}}}),
         "Exception of unknown type!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = request(c.path, c.body);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.error, c.error);
        // The prefix and the line end are part of the search, so the text must end its log line
        // and not merely occur within a longer message.
        EXPECT_NE(o.log.find("[ERROR]: " + c.error + "\n"), std::string::npos) << o.log;
        EXPECT_EQ(o.stderrText, c.onStderr ? c.error + "\n" : "");
        EXPECT_EQ(o.out, "untouched");
    }
}

TEST_F(NowcastProcessingTest, HealthNeedsNoIni)
{
    ::setenv("BRISCA_PROPERTIES", (m_dir.path() + "/nowhere").c_str(), 1);
    // The directory named above does not exist, so an attempt to load the configuration would end
    // in an exception, as the next test shows for a missing file. The body must make no difference
    // either.
    for (const std::string& body : {std::string(), std::string("garbage")}) {
        const Outcome o = request(testing::kHealthPath, body);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, "{\"status\":\"UP\"}");
        EXPECT_NE(o.log.find("[DEBUG]: Responding to /health request\n"), std::string::npos);
    }
}

TEST_F(NowcastProcessingTest, ConfigurationFailuresThrowAndLeaveNoFile)
{
    const Raster a = testing::echoField(20, 20, 0, 0);
    const std::string body = netcdf({testing::frameVariable("reflectivity", {a, a})});
    const std::string ini = m_dir.file("nowcast.ini");
    // Runs one request against the given configuration and passes the exception to the check. A
    // null text means no file at all, which is why the old one is unlinked first. That no
    // temporary file remains is checked inside request() before it rethrows.
    auto expectThrow = [&](const char* text, auto check) {
        ::unlink(ini.c_str());
        if (text != nullptr) {
            writeIni(text);
        }
        try {
            request(kMvfRequest, body);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            check(e);
        }
    };
    // The cast on a pointer gives null for another type instead of throwing, so a wrong exception
    // is reported with its own text.
    auto isIniError = [](const std::exception& e) {
        EXPECT_NE(dynamic_cast<const boost::property_tree::ini_parser_error*>(&e), nullptr) << e.what();
    };
    auto isBadPath = [](const std::exception& e) {
        EXPECT_NE(dynamic_cast<const boost::property_tree::ptree_bad_path*>(&e), nullptr) << e.what();
    };
    // The first two fail while the file is read: it is missing, or a section line lacks its
    // closing bracket. The next two can be parsed but lack an entry: one has no correlator, the
    // other names foo without a section of that name. The last has its section, so the algorithm
    // itself is what is refused.
    expectThrow(nullptr, isIniError);
    expectThrow("correlator = trec\n[trec\n", isIniError);
    expectThrow("[trec]\nspeed_limit = 3\n", isBadPath);
    expectThrow("correlator = foo\n[trec]\n", isBadPath);
    expectThrow("correlator = darts\n[darts]\nscale_down_factor = 2\n", [](const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown algorithm: darts");
    });

    // Done without request(), because there the object is gone once the exception has left and its
    // error string could not be read.
    writeIni("correlator = darts\n[darts]\nscale_down_factor = 3\n");
    NowcastProcessing processing;
    std::string out;
    testing::CoutCapture log;
    EXPECT_THROW(processing.generate_data(kMvfRequest, body, &out), std::runtime_error);
    EXPECT_EQ(processing.get_error_string(), "Unknown algorithm.  Should be trec or darts");
    // Stricter than finding no file left: the log must not even name one.
    EXPECT_EQ(tmpFilesOf(log.text()).size(), 0u);
}

TEST_F(NowcastProcessingTest, IniDefaultsToTheWorkingDirectory)
{
    const Raster a = testing::echoField(20, 20, 0, 0);
    const std::string body = netcdf({testing::frameVariable("reflectivity", {a, a})});
    ::unsetenv("BRISCA_PROPERTIES");
    // With a null buffer and size 0, glibc allocates a buffer of the needed length, which the
    // caller has to free.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string previous = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
    const Outcome o = request(kMvfRequest, body);
    // Changed back before the outcome is checked, because the directory counts for the whole
    // process and later tests must not run in the scratch directory.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(o.result, 0) << o.error;
    EXPECT_NE(o.log.find("[INFO]: Loading INI file from: ./nowcast.ini\n"), std::string::npos) << o.log;
}

TEST_F(NowcastProcessingTest, IniIsReadForEveryRequest)
{
    const std::vector<Raster> rasters = {testing::echoField(40, 40, 0, 0), testing::echoField(40, 40, 2, 0)};
    const std::string body = netcdf({testing::frameVariable("reflectivity", rasters)});
    // An invalid value makes every estimate -999.
    writeIni("correlator = trec\n[trec]\nthreads = 1\ncorrelation_threshold = 0\n");
    Outcome o = request(kMvfRequest, body);
    ASSERT_EQ(o.result, 0) << o.error;
    // The mean is -999 only when there is no estimate to average; otherwise those cells are left
    // out of it.
    EXPECT_EQ(testing::meanOfEstimates(outputVariable(o.out, "U").values), -999);
    writeIni("correlator = trec\n[trec]\nthreads = 1\n");
    // Since request() makes a new object each time, this rules out settings kept anywhere in the
    // process between requests. The second echo is displaced by 2, hence the expected U.
    o = request(kMvfRequest, body);
    ASSERT_EQ(o.result, 0) << o.error;
    EXPECT_NEAR(testing::meanOfEstimates(outputVariable(o.out, "U").values), 2.0, 0.5);
}

TEST_F(NowcastProcessingTest, SaveAndLoadBinary)
{
    NowcastProcessing processing;
    // The length is given because the string would otherwise end at the first zero, after 4 bytes.
    // The 12 characters written out and the literal's closing zero make 13, so zeros in the middle
    // and at the end must survive.
    const std::string bytes = std::string("CDF\x01\0\0\0\0ab\0c", 13);
    const std::string path = m_dir.file("test_file_write.nc");
    // Longer than the 13 new bytes, so a save that did not shorten the file would leave a tail of
    // z and fail the comparison.
    testing::writeFile(path, std::string(100, 'z')); // replaced
    EXPECT_EQ(processing.save_netcdf_binary(path, bytes), 0);
    EXPECT_EQ(testing::readFile(path), bytes);
    std::string loaded;
    EXPECT_EQ(processing.load_netcdf_binary(path, &loaded), 0);
    EXPECT_EQ(loaded, bytes);

    const std::string badDir = m_dir.file("no/such/test.nc");
    EXPECT_EQ(processing.save_netcdf_binary(badDir, bytes), 1);
    EXPECT_EQ(processing.get_error_string(), "Bad Input File Name, " + badDir + "!");

    // The second name is a directory. Opening one for reading can succeed and only the read then
    // fails, yet the answer must be the same as for a missing file.
    for (const std::string& missing : {std::string("./cdfV4Square1.nc"), m_dir.path()}) {
        EXPECT_EQ(processing.load_netcdf_binary(missing, &loaded), 1);
        EXPECT_EQ(processing.get_error_string(), "Bad File Name, " + missing + "!");
    }
}

TEST_F(NowcastProcessingTest, SaveDoesNotFollowALink)
{
    const std::string target = m_dir.file("target");
    testing::writeFile(target, "keep");
    const std::string link = m_dir.file("link.nc");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    NowcastProcessing processing;
    // An existing regular file is replaced, as SaveAndLoadBinary shows, but a symbolic link as the
    // last part of the path is refused.
    EXPECT_EQ(processing.save_netcdf_binary(link, "overwrite"), 1);
    EXPECT_EQ(testing::readFile(target), "keep");
}

TEST_F(NowcastProcessingTest, TmpFilesArePrivate)
{
    NowcastProcessing processing;
    // The names must exist before the save without a path, which uses them. The capture starts
    // after this call, so the names found below come from what the save itself logs.
    processing.create_unique_tmp_filenames();
    testing::CoutCapture log;
    ASSERT_EQ(processing.save_netcdf_binary(std::string("data")), 0);
    const std::vector<std::string> files = tmpFilesOf(log.text());
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
        struct stat info;
        // lstat does not follow links, so a link in place of the file would fail the check for a
        // regular file. Both files must exist by now, although no output has been produced yet.
        ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    // Writing the NetCDF-4 output keeps the file private.
    const std::vector<Raster> uv(2, Raster(boost::extents[3][5]));
    std::string blob;
    processing.create_netcdf_data_blob_for_output(uv, {"U", "V"}, &blob);
    // Ties the second logged name to the output file: the blob returned is exactly what that file
    // holds.
    EXPECT_EQ(testing::readFile(files[1]), blob);
    struct stat info;
    ASSERT_EQ(::lstat(files[1].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    processing.remove_unique_tmp_filenames();
    for (const std::string& file : files) {
        EXPECT_FALSE(testing::fileExists(file));
    }
}

TEST(FrameStamps, NewestCarriesTheTimeEarlierOnes900sLess)
{
    // Oldest first: 100000 - 2 * 900 = 98200, then 99100, then 100000. A single frame is the
    // newest one, so nothing is subtracted from 7 and the unsigned value does not wrap round.
    EXPECT_EQ(frameStamps(3, 100000), (std::vector<unsigned int>{98200, 99100, 100000}));
    EXPECT_EQ(frameStamps(1, 7), (std::vector<unsigned int>{7}));
    EXPECT_TRUE(frameStamps(0, 7).empty());
}

TEST(TmpFileStamp, FormUniqueAcrossThreads)
{
    // Year, then month, day, hour, minute and second with two digits each, then one to three
    // digits of milliseconds. The part before the milliseconds is 4 + 5 * 3 = 19 characters long,
    // which the last check below relies on.
    const std::regex form("\\d{4}(_\\d{2}){5}_\\d{1,3}\\.cdf");
    std::vector<std::vector<std::string>> perThread(8);
    std::vector<std::thread> threads;
    // Each thread appends to its own inner vector and the outer one keeps its size, so no lock is
    // needed.
    for (auto& stamps : perThread) {
        threads.emplace_back([&stamps] {
            for (int i = 0; i < 500; ++i) {
                stamps.push_back(uniqueTmpStamp());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<std::string> all;
    for (const auto& stamps : perThread) {
        for (const std::string& s : stamps) {
            EXPECT_TRUE(std::regex_match(s, form)) << s;
            all.insert(s);
        }
    }
    // A duplicate, within a thread or between two, would make the set smaller than 4000. Stamps
    // resolve milliseconds, so that many different ones cannot all come from the same instant.
    EXPECT_EQ(all.size(), 8u * 500u);
    // Milliseconds without leading zeros.
    const std::string stamp = tmpStampAt(1709301909007LL);
    EXPECT_TRUE(std::regex_match(stamp, form)) << stamp;
    // The time ends in 007. With leading zeros the last six characters would be "07.cdf".
    EXPECT_EQ(stamp.substr(stamp.size() - 6), "_7.cdf");
    EXPECT_EQ(tmpStampAt(1709301909999LL).substr(19), "_999.cdf");
}

// Names planted in /tmp (links and files of another user or process) are
// neither written through nor removed: the request takes other stamps.
TEST_F(NowcastProcessingTest, PlantedNamesAreLeftAlone)
{
    const std::vector<Raster> rasters = {testing::echoField(20, 20, 0, 0), testing::echoField(20, 20, 1, 0)};
    const std::string body = netcdf({testing::frameVariable("reflectivity", rasters)});
    const std::string target = m_dir.file("victim");
    testing::writeFile(target, "victim");

    // Stamps never go back, so the request's first stamps are at or after
    // this one: plant the names of the next milliseconds.
    const std::string first = uniqueTmpStamp();
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const long long now = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    std::vector<std::string> planted;
    // Covers 45 milliseconds, from now - 5 to now + 39. Even ones get a link under the input name
    // and odd ones under the output name, so a stamp has to be given up when either of its two
    // names is taken.
    for (long long ms = now - 5; ms < now + 40; ++ms) {
        const std::string stamp = tmpStampAt(ms);
        const std::string in = "/tmp/raster_input_" + stamp;
        const std::string out = "/tmp/raster_output_" + stamp;
        // symlink fails if the name exists. Only links made here are recorded, so the loop at the
        // end does not unlink a file that was there before.
        if (ms % 2 == 0 && ::symlink(target.c_str(), in.c_str()) == 0) {
            planted.push_back(in);
        } else if (ms % 2 != 0 && ::symlink(target.c_str(), out.c_str()) == 0) {
            planted.push_back(out);
        }
    }
    const Outcome o = request(kMvfRequest, body);
    EXPECT_EQ(o.result, 0) << o.error;
    EXPECT_EQ(testing::readFile(target), "victim");
    for (const std::string& file : planted) {
        EXPECT_TRUE(testing::fileExists(file)) << file;
        ::unlink(file.c_str());
    }
}

// Many requests at once, each with its own shape: every reply matches its
// own request, and no temporary file remains.
TEST_F(NowcastProcessingTest, ConcurrentRequestsKeepToThemselves)
{
    constexpr int kRequests = 50;
    std::vector<std::string> bodies;
    for (int i = 0; i < kRequests; ++i) {
        // The number of rows differs for each request, so a reply that went to the wrong request
        // shows in its shape. Request 4, for example, has 28 rows and 30 + 28 % 23 = 35 columns.
        const std::size_t rows = 24 + i;
        const std::size_t cols = 30 + (i * 7) % 23;
        // The variable name changes with i % 2 and the format with i % 3, so both names meet both
        // formats. The bodies are built before any thread starts, since netcdf() reuses one file.
        bodies.push_back(netcdf({testing::frameVariable(i % 2 ? "reflectivity" : "CompositeReflectivity",
                                                        {testing::echoField(rows, cols, 0, 0),
                                                         testing::echoField(rows, cols, 1, 1)})},
                                i % 3 ? NC_NETCDF4 : NC_CLOBBER));
    }
    std::vector<int> results(kRequests, -1);
    std::vector<std::string> replies(kRequests);
    std::string log;
    {
        testing::StdoutFileCapture capture(m_dir.file("stdout.txt"));
        std::vector<std::thread> threads;
        for (int i = 0; i < kRequests; ++i) {
            // i is taken by value because the loop changes it while the thread runs. Each thread
            // writes only its own element of vectors that keep their size, so they need no lock.
            threads.emplace_back([&, i] {
                // request() cannot be used here: it captures standard error, and only one such
                // capture may be active in the process.
                NowcastProcessing processing;
                results[i] = processing.generate_data(kMvfRequest, bodies[i], &replies[i]);
            });
        }
        // Joined before the captured text is read, so that the log holds the lines of all
        // requests.
        for (std::thread& t : threads) {
            t.join();
        }
        log = capture.text();
    }
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(results[i], 0);
        const std::vector<std::size_t> shape = {24u + i, 30u + (i * 7) % 23};
        EXPECT_EQ(outputVariable(replies[i], "U").dims, shape);
        EXPECT_EQ(outputVariable(replies[i], "V").dims, shape);
    }
    const std::vector<std::string> files = tmpFilesOf(log);
    EXPECT_EQ(files.size(), 2u * kRequests);
    // The count above gives two names per request, 100 in all; equal sizes here mean that no two
    // requests shared a name.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
    expectNoTmpFiles(log);
}

} // namespace
} // namespace ozk
