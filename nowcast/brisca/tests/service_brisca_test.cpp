// brisca run as a program: its command line, start-up, replies and the
// ways it ends, talked to over TCP on 127.0.0.1.

#include <ozk/testkit/BriscaPaths.h>
#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Server.h>
#include <ozk/testkit/Wait.h>

#include <gtest/gtest.h>

#include <netcdf.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include <sys/resource.h>

using namespace std::chrono_literals;
using ozk::testing::ChildOptions;
using ozk::testing::ChildProcess;
using ozk::testing::kGenerousDeadline;
using ozk::testing::kHealthPath;
using ozk::testing::kMvfPath;
using ozk::testing::parseReplies;
using ozk::testing::RawClient;
using ozk::testing::rawRequest;

namespace {

// Starts the service with the given properties directory. LOG_LEVEL is listed for removal so that
// a value in the tester's own environment cannot change the expected output; a test that needs a
// level passes it in env.
ozk::testing::RunningServer startBrisca(const std::string& properties = BRISCA_PROPERTIES_DIR,
                                        std::vector<std::pair<std::string, std::string>> env = {})
{
    ChildOptions options;
    options.env = std::move(env);
    options.env.emplace_back("BRISCA_PROPERTIES", properties);
    options.unsetEnv = {"LOG_LEVEL"};
    return ozk::testing::startBrisca(BRISCA_EXE, options);
}

// Builds the exact header block of a reply from the service's own handlers, so tests can compare
// whole replies byte by byte. The version is given as 11 or 10, and its last digit becomes the
// minor number: 10 gives HTTP/1.0. Every status but 200 gets the reason "Bad Request", so use it
// for 200 and 400 only.
std::string header(int version, int status, const std::string& contentType, std::size_t length)
{
    const std::string reason = status == 200 ? "OK" : "Bad Request";
    return "HTTP/1." + std::to_string(version % 10) + " " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: " + contentType +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

} // namespace

TEST(BriscaCommandLine, HelpAndOptionErrorsPrintTheUsageAndEndWithStatus0)
{
    // 65536 is the first number too large for a port, "-p" alone lacks its value, and "12x" starts
    // as a number but does not end as one. Even these errors print the usage on standard output
    // and leave standard error empty.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},    {"-h"},      {"-p", "70000"}, {"-p", "65536"},
        {"-p", "abc"}, {"--bogus"}, {"-p"},          {"--port=12x"},
    };
    for (const auto& args : cases) {
        // The last argument tells the cases apart, as several start with the same "-p".
        SCOPED_TRACE(args.back());
        ChildProcess brisca(BRISCA_EXE, args);
        EXPECT_EQ(brisca.waitExit(kGenerousDeadline), std::optional<int>(0));
        EXPECT_EQ(brisca.out(), "Usage: \nbrisca <port>\n");
        EXPECT_EQ(brisca.err(), "");
    }
}

TEST(BriscaCommandLine, StartLineNamesThePortAndIsFollowedByAnEmptyLine)
{
    auto brisca = startBrisca();
    // Output arrives some time after the process starts, so wait for the empty line before
    // comparing.
    EXPECT_TRUE(ozk::testing::waitForOutput(*brisca.process, "\n\n", kGenerousDeadline));
    // A search backwards from position 0 can match only at the start, so 0 means that nothing was
    // printed before this line.
    EXPECT_EQ(
        brisca.process->out().rfind("[INFO]: Brisca using port: " + std::to_string(brisca.port) + "\n\n", 0),
        0u);
}

TEST(BriscaCommandLine, LogLevelBelowInfoSilencesTheStartLine)
{
    auto brisca = startBrisca(BRISCA_PROPERTIES_DIR, {{"LOG_LEVEL", "warning"}});
    // The reply proves that start-up is over. Without it, an empty output could just mean that the
    // line had not been written yet.
    const auto replies =
        parseReplies(ozk::testing::exchange(brisca.port, rawRequest("POST", kHealthPath, "")));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(brisca.process->out(), "");
}

TEST(BriscaCommandLine, BareArgumentIsIgnored)
{
    // Without the port option the default port is used, whatever the bare
    // argument says.
    {
        // Only the printed line is checked here, not a connection. The line appears even when
        // binding fails, so the test does not need port 31004 to be free.
        ChildProcess brisca(BRISCA_EXE, {"12345"});
        EXPECT_TRUE(ozk::testing::waitForOutput(brisca, "\n\n", kGenerousDeadline));
        EXPECT_EQ(brisca.out().rfind("[INFO]: Brisca using port: 31004\n\n", 0), 0u);
    }
    // Bare arguments stand both before and after the option; a reply on the chosen port shows that
    // neither of them disturbs it.
    auto brisca = ozk::testing::startServer(BRISCA_EXE, [](unsigned short port) {
        return std::vector<std::string>{"999", "-p", std::to_string(port), "x"};
    });
    EXPECT_EQ(parseReplies(ozk::testing::exchange(brisca.port, rawRequest("POST", kHealthPath, ""))).size(),
              1u);
}

TEST(BriscaCommandLine, PortInUseIsReportedAndBriscaEndsWithStatus0)
{
    // Must live until the child has ended, since its destruction could free the port and let the
    // service bind.
    const ozk::testing::HeldPort holder;
    ChildProcess brisca(BRISCA_EXE, {"-p", std::to_string(holder.port())});
    EXPECT_EQ(brisca.waitExit(kGenerousDeadline), std::optional<int>(0));
    EXPECT_EQ(brisca.err(), "bind: Address already in use\n");
    // The start line is written although the port cannot be had, so it does not prove that the
    // service is listening.
    EXPECT_EQ(brisca.out(), "[INFO]: Brisca using port: " + std::to_string(holder.port()) + "\n\n");
}

// The soft limit of open files of a running process, from /proc.
long softOpenFileLimit(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) {
            // "Max open files" is 14 characters long; the first number after it is the soft limit,
            // the second the hard one.
            std::istringstream fields(line.substr(14));
            long soft = -1;
            fields >> soft;
            return soft;
        }
    return -1;
}

TEST(BriscaCommandLine, OpenFileLimitIsRaisedToTheHardLimit)
{
    // Silent and slow peers hold their descriptors until the inactivity
    // timer closes them; a low inherited soft limit must not cap a busy
    // service.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // With a hard limit of 256 or less, the lowered value of 256 could not be told from a raised
    // one.
    if (saved.rlim_max <= 256)
        GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = saved;
    lowered.rlim_cur = 256;
    // A child inherits the limits at its start, so the soft one is lowered before the service
    // starts and restored right after, which leaves the service alone with 256. The hard limit
    // stays as it was, because an unprivileged process cannot raise it again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto brisca = startBrisca();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const long expected = saved.rlim_max == RLIM_INFINITY ? -1 : static_cast<long>(saved.rlim_max);
    if (expected > 0)
        EXPECT_EQ(softOpenFileLimit(brisca.process->pid()), expected);
    else
        EXPECT_GT(softOpenFileLimit(brisca.process->pid()), 256);
}

class Brisca : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so every test has its own process and its
    // checks of standard error see only its own requests.
    ozk::testing::RunningServer m_brisca = startBrisca();
};

TEST_F(Brisca, HealthIsAnsweredWithTheStatusTextAndTheConnectionEnds)
{
    // HTTP/1.1 keeps connections open by default, so closing after the 1.1 request shows that the
    // service itself ends them.
    for (const int version : {11, 10}) {
        RawClient client(m_brisca.port);
        ASSERT_TRUE(client.send(rawRequest("POST", kHealthPath + "?check=1", "ignored body", version)));
        bool closed = false;
        // The JSON text is 15 bytes long and goes out under the NetCDF content type, as the motion
        // field does.
        EXPECT_EQ(client.readUntilClosed(60s, &closed),
                  header(version, 200, "application/x-netcdf", 15) + "{\"status\":\"UP\"}");
        EXPECT_TRUE(closed);
    }
}

TEST_F(Brisca, MotionFieldIsAnsweredWithANetcdf4FileOfUAndV)
{
    // Several requests in both formats, so that threads of the pool other
    // than the first one to use the NetCDF library serve NetCDF-4 bodies.
    for (int request = 0; request < 6; ++request) {
        SCOPED_TRACE(request);
        // Three rasters of 40 by 56; odd requests send NetCDF-4, even ones the classic format that
        // the library writes by default. The reply is NetCDF-4 either way.
        const std::string body =
            ozk::testing::netcdfSequence(3, 40, 56, 2, 1, request % 2 ? NC_NETCDF4 : NC_CLOBBER);
        const std::string reply = ozk::testing::exchange(
            m_brisca.port, rawRequest("POST", "//plenk-nowcast/api/v2/mvf/?a=1", body));
        const auto replies = parseReplies(reply);
        ASSERT_EQ(replies.size(), 1u) << reply.substr(0, 300);
        // The 4 takes in the blank line that ends the header. The size of the file is not known
        // beforehand, so the expected length comes from the parsed body.
        EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
                  header(11, 200, "application/x-netcdf", replies[0].body().size()));
        ozk::testing::ScratchDir dir;
        const std::string file = dir.file("reply.nc");
        // The reply is stored as a file so that its format and variables can be read back by file
        // name.
        ozk::testing::writeFile(file, replies[0].body());
        EXPECT_EQ(ozk::testing::fileFormat(file), NC_FORMAT_NETCDF4);
        for (const std::string name : {"U", "V"}) {
            const auto variable = ozk::testing::readOutputVariable(file, name);
            EXPECT_EQ(variable.dims, (std::vector<std::size_t>{40, 56})) << name;
            EXPECT_EQ(variable.dimNames, (std::vector<std::string>{"y", "x"})) << name;
            EXPECT_EQ(variable.units, "Grid/Time") << name;
        }
    }
    // A successful request writes nothing on standard error.
    EXPECT_EQ(m_brisca.process->err(), "");
}

TEST_F(Brisca, FailedRequestsAreAnswered400WithTheProcessingsText)
{
    // A valid file with one raster gets past the reading step and fails on the count, unlike the
    // two bodies that are not NetCDF at all.
    const std::string oneRaster = ozk::testing::netcdfSequence(1, 20, 20, 0, 0);
    // Path, body, HTTP version and expected text. The path is judged first: with a bad path the
    // body "x" is never reported as unreadable.
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"/plenk-nowcast/api/v3/mvf/", "x", 11, "Unknown algorithm type. Should be mvf or advect"},
        {"/plenk-nowcast/api/V2/mvf/", "x", 10, "Unknown algorithm type. Should be mvf or advect"},
        {"/plenk-nowcast/api/v2/mvf1/", "x", 11, "Unknown algorithm type. Should be mvf or advect"},
        {"/f1/?params1=one", "x", 11, "Unknown algorithm type. Should be mvf or advect"},
        {"/s/api/v2/advect", "x", 11, "Error: Advection not implemented yet"},
        {"/s/api/v2/sleep/", "x", 10, "Error: Sleep test not implemented yet"},
        {kMvfPath, "this is no NetCDF file", 11, "Exception of unknown type!"},
        {kMvfPath, "", 11, "Exception of unknown type!"},
        {kMvfPath, oneRaster, 11, "Need at least two input rasters to run TREC"},
    };
    for (const auto& [path, body, version, text] : cases) {
        SCOPED_TRACE(path);
        RawClient client(m_brisca.port);
        ASSERT_TRUE(client.send(rawRequest("POST", path, body, version)));
        bool closed = false;
        EXPECT_EQ(client.readUntilClosed(60s, &closed),
                  header(version, 400, "text/plain", text.size()) + text);
        EXPECT_TRUE(closed);
    }
    // A failed request must not end the service, in contrast to a bad configuration.
    EXPECT_TRUE(m_brisca.process->running());
}

TEST_F(Brisca, OtherMethodsAreRejected)
{
    // This rejection comes from the HTTP layer and carries a Server field and no Connection field,
    // so header() does not fit. With version 1.0 the connection ends after the reply.
    const std::string reply = ozk::testing::exchange(m_brisca.port, rawRequest("GET", kHealthPath, "", 10));
    EXPECT_EQ(reply,
              "HTTP/1.0 400 Bad Request\r\nServer: Boost.Beast/144\r\nContent-Type: text/html\r\n"
              "Content-Length: 19\r\n\r\nUnknown HTTP-method");
}

TEST(BriscaFailure, ConfigurationFailureEndsTheServiceWithItsTextAndStatus1)
{
    // An empty second text means that the wording is left open; the checks below still demand
    // exactly one line on standard error. The service starts with each of these configurations and
    // ends only when a motion field is requested.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, // no nowcast.ini at all
        {"correlator = darts\n[darts]\nscale_down_factor = 4\n", "Unknown algorithm: darts\n"},
        {"correlator = foo\n", ""},
        {"[trec]\nspeed_limit = 4\n", ""},
    };
    for (const auto& [ini, text] : cases) {
        SCOPED_TRACE(ini);
        // Declared before the service so that the directory still exists when the configuration is
        // read.
        ozk::testing::ScratchDir properties;
        if (!ini.empty())
            ozk::testing::writeFile(properties.file("nowcast.ini"), ini);
        auto brisca = startBrisca(properties.path());
        // Other connections keep threads of the pool waiting.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 3; ++i)
            idle.push_back(std::make_unique<RawClient>(brisca.port));
        RawClient client(brisca.port);
        ASSERT_TRUE(client.send(rawRequest("POST", kMvfPath, ozk::testing::netcdfSequence(2, 20, 20, 1, 0))));
        bool closed = false;
        EXPECT_EQ(client.readUntilClosed(60s, &closed), "");
        EXPECT_TRUE(closed);
        // Wait for the end before reading standard error, so that the text is complete.
        EXPECT_EQ(brisca.process->waitExit(kGenerousDeadline), std::optional<int>(1));
        const std::string err = brisca.process->err();
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), '\n');
        // One newline, and it is the last character: the failure is reported once, not again by
        // other threads of the pool.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (!text.empty()) {
            EXPECT_EQ(err, text);
        }
    }
}

TEST(BriscaTimeout, SilentConnectionIsClosedAfter15Seconds)
{
    auto brisca = startBrisca();
    RawClient client(brisca.port);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    EXPECT_EQ(client.readUntilClosed(60s, &closed), "");
    EXPECT_TRUE(closed);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The client's clock starts only after the connection is made, when the service's timer may
    // already be running, hence the 100 ms of slack. The upper bound leaves room for a slow
    // machine but stays below the 60 s read limit.
    EXPECT_GE(waited, 14900ms);
    EXPECT_LT(waited, 40s);
    EXPECT_EQ(brisca.process->err(), "");
}
