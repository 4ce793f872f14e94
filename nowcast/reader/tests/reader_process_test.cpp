// Reading rasters in a separate reader process. The readers come from the real reader host brisca_reader, from a
// stand-in host whose readers misbehave on request (reader_host_double.cpp),
// from a host forked from this test with the same work, or forked from this
// test ahead of their file.

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Wait.h>

#include <ozk/cell_admission.h>
#include <ozk/fd_io.h>
#include <ozk/raster_reader_process.h>
#include <ozk/reader_child.h>
#include <ozk/sanitizer_build.h>

#include "hostile_acts.h"
#include "reader_misbehaviour.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <system_error>
#include <thread>
#include <cstddef>
#include <cstdio>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace ozk {
namespace {

using namespace std::chrono_literals;
using testing::FixtureVariable;
using testing::ScratchDir;
using testing::waitFor;

const std::set<std::string> kDefaultNames = {"reflectivity", "CompositeReflectivity"};
using Reason = UnsafeReadError::Reason;
constexpr std::chrono::milliseconds kHostStart = std::chrono::seconds(30);

std::vector<double> ramp(std::size_t n, double start)
{
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// kill(2) on one process: a host's pid() is -1 while none is in place, and
// kill with -1 or 0 would signal every process or the whole group.
int signalOne(pid_t pid, int signal)
{
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(pid, signal);
}

std::size_t openDescriptors()
{
    return testing::openDescriptors(::getpid());
}

std::set<pid_t> childrenOfThisProcess()
{
    return testing::childrenOf(::getpid());
}

// No child of this process is left, running or as a zombie, but the host.
// A spawned host that is replaced goes, and its successor starts, off the
// readings' way: they are waited for.
::testing::AssertionResult noReaderLeft(const ReaderHost& host)
{
    return waitFor(
        [&] {
            std::set<pid_t> children = childrenOfThisProcess();
            children.erase(host.pid());
            return children.empty();
        },
        "no child but the host");
}

// The descriptors open here come back to `count` (a spawned host replaced
// off the readings' way closes its own, and its successor opens as many).
::testing::AssertionResult descriptorsBackTo(std::size_t count)
{
    return waitFor([&] { return openDescriptors() == count; }, std::to_string(count) + " open descriptors");
}

// A spawned host other than `old` takes the requests, and is the only child.
::testing::AssertionResult newHostInPlace(const ReaderHost& host, pid_t old)
{
    return waitFor(
        [&] {
            const pid_t pid = host.pid();
            return pid != -1 && pid != old && childrenOfThisProcess() == std::set<pid_t>{pid};
        },
        "a new host, the only child");
}

// The test's other threads (of earlier tests) may take a moment to be gone
// after they were joined.
void awaitOneThread()
{
    ASSERT_TRUE(waitFor([] { return threadsOfThisProcess() == 1; }, "this process to run one thread"));
}

int readFile()
{
    return serveReadRequest();
}

// `pid` holds its exchange (a socket) as standard input and output, a pipe
// of its own as standard error, and nothing else.
void expectHoldsOnlyItsOwn(pid_t pid)
{
    const std::map<int, std::string> held = testing::descriptorsOf(pid);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held.at(0).rfind("socket:", 0), 0u) << held.at(0);
    EXPECT_EQ(held.at(1), held.at(0));
    EXPECT_EQ(held.at(2).rfind("pipe:", 0), 0u) << held.at(2);
    EXPECT_NE(held.at(2), testing::descriptorsOf(::getpid()).at(2));
}

// The real reader host, a fork of this process with the same work, or the
// same with the first reader forked ahead (as for two files or more).
enum class HostKind { Spawned, Forked, Ahead };

std::string kindName(const ::testing::TestParamInfo<HostKind>& info)
{
    switch (info.param) {
    case HostKind::Spawned: return "Spawned";
    case HostKind::Forked: return "Forked";
    case HostKind::Ahead: return "Ahead";
    }
    return "";
}

std::unique_ptr<ReaderHost> hostOf(HostKind kind, const char* program, ReaderHost::Body body)
{
    // The stand-in's hostile acts aim at this process.
    testing::setCaller(::getpid());
    if (kind == HostKind::Spawned) {
        return ReaderHost::spawn(program, kHostStart);
    }
    awaitOneThread();
    return kind == HostKind::Forked ? ReaderHost::fork(body, warmUpReading)
                                    : ReaderHost::forkFor(2, body, warmUpReading);
}

// The descriptors open here once the first reading took the ends (its stream
// and its standard error) of a child forked ahead.
std::size_t descriptorsOnceTaken(HostKind kind)
{
    return openDescriptors() - (kind == HostKind::Ahead ? 2 : 0);
}

std::unique_ptr<ReaderHost> realHost(HostKind kind)
{
    return hostOf(kind, READER_EXE, readFile);
}

// The stand-in whose readers misbehave on request.
std::unique_ptr<ReaderHost> standInHost(HostKind kind)
{
    return hostOf(kind, READER_DOUBLE_EXE, testing::misbehaveOrServe);
}

class ReaderProcess : public ::testing::TestWithParam<HostKind> {
protected:
    void SetUp() override { m_host = realHost(GetParam()); }

    std::string file(const std::vector<FixtureVariable>& variables, int mode)
    {
        const std::string path = m_dir.file("in.nc");
        testing::writeFixture(path, mode, variables);
        return path;
    }
    std::string file(const std::string& bytes)
    {
        const std::string path = m_dir.file("in.nc");
        testing::writeFile(path, bytes);
        return path;
    }

    ScratchDir m_dir;
    CellAdmission m_admission{kMaxSequenceCells};
    std::unique_ptr<ReaderHost> m_host;
};

INSTANTIATE_TEST_SUITE_P(Hosts, ReaderProcess,
                         ::testing::Values(HostKind::Spawned, HostKind::Forked, HostKind::Ahead), kindName);

TEST_P(ReaderProcess, RastersEqualThoseReadInThisProcess)
{
    const std::vector<std::vector<FixtureVariable>> layouts = {
        {{"reflectivity", NC_DOUBLE, {3, 17, 23}, ramp(3 * 17 * 23, -0.25)}},
        {{"reflectivity", NC_FLOAT, {20, 30}, ramp(600, 1e-3)},
         {"other", NC_DOUBLE, {2, 2}, ramp(4, 0)},
         {"CompositeReflectivity", NC_SHORT, {2, 20, 30}, ramp(1200, -600)}},
        {{"dbz", NC_DOUBLE, {4, 4}, ramp(16, 0)}},
        // Rasters that start and end off the buffer's pages.
        {{"reflectivity", NC_DOUBLE, {1, 1}, {5.5}},
         {"CompositeReflectivity", NC_DOUBLE, {3, 41, 37}, ramp(3 * 41 * 37, 7.5)}},
    };
    for (int mode : {NC_CLOBBER, NC_NETCDF4}) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(layout[0].name + " mode " + std::to_string(mode));
            const std::string path = file(layout, mode);
            std::vector<Raster> expected;
            readNetcdfRasters(path, kDefaultNames, expected);
            std::vector<Raster> rasters;
            CellAdmission::Ticket ticket =
                readRastersInReader(*m_host, path, kDefaultNames, m_admission, rasters);
            ASSERT_EQ(rasters.size(), expected.size());
            std::uint64_t cells = 0;
            for (std::size_t i = 0; i < rasters.size(); ++i) {
                ASSERT_TRUE(std::equal(rasters[i].shape(), rasters[i].shape() + 2, expected[i].shape()));
                EXPECT_EQ(std::memcmp(rasters[i].data(), expected[i].data(),
                                      expected[i].num_elements() * sizeof(double)),
                          0);
                cells += rasters[i].num_elements();
            }
            EXPECT_EQ(m_admission.admitted(), cells);
            ticket.release();
            EXPECT_TRUE(noReaderLeft(*m_host));
        }
    }
}

std::string outcome(const std::function<void()>& read, const std::vector<Raster>& rasters);

// Makes process_vm_readv fail with EPERM in this process and every process
// it starts, as a security policy may.
bool refuseReadsOfOtherProcesses()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where this process may not read its readers' memory, the rasters come in
// the stream, equal to the bit. The refusal is tried in a fork of the test,
// which reports mismatches on standard error and in its exit status.
TEST_P(ReaderProcess, RastersComeInTheStreamWhereMemoryReadsAreRefused)
{
    const std::string path = file({{"reflectivity", NC_DOUBLE, {3, 17, 23}, ramp(3 * 17 * 23, -0.25)},
                                   {"CompositeReflectivity", NC_FLOAT, {41, 37}, ramp(41 * 37, 7.5)}},
                                  NC_NETCDF4);
    std::vector<Raster> expected;
    readNetcdfRasters(path, kDefaultNames, expected);
    m_host.reset();
    awaitOneThread();
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        int status = 0;
        try {
            if (!refuseReadsOfOtherProcesses()) {
                std::_Exit(10);
            }
            const std::unique_ptr<ReaderHost> host = realHost(GetParam());
            for (int round = 0; round < 2; ++round) {
                std::vector<Raster> rasters;
                readRastersInReader(*host, path, kDefaultNames, rasters, nullptr);
                status |= outcome([] {}, rasters) == outcome([] {}, expected) ? 0 : 1 << round;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 20;
        }
        std::_Exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1, 2: rasters unequal in the first or second round; 20: a failure";
}

// The reader's failures come back as the reading in this process throws
// them: the NetCDF status as int, an exception as its text.
TEST_P(ReaderProcess, FailuresKeepTheirStatusOrText)
{
    ScratchDir dir;
    const std::string good = dir.file("good.nc");
    testing::writeFixture(good, NC_CLOBBER, {{"reflectivity", NC_DOUBLE, {2, 30, 30}, ramp(1800, 0)}});
    const std::string bytes = testing::readFile(good);
    const std::string tooLarge = dir.file("large.nc");
    testing::writeFixture(tooLarge, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {100, 4096, 4096}, {}}});
    const std::string text = dir.file("text.nc");
    testing::writeFixture(text, NC_CLOBBER, {{"reflectivity", NC_CHAR, {2, 4, 4}, {}}});

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"random bytes", file(std::string(3000, '\x17'))},
        {"empty", file(std::string())},
        {"truncated classic", file(bytes.substr(0, bytes.size() - 100))},
        {"header declaring 2^31 variables", file(testing::classicDeclaring(0x0B, 1u << 31, 96))},
        {"declared too large", tooLarge},
        {"text variable", text},
        {"missing", m_dir.file("missing.nc")},
    };
    for (const auto& [label, path] : cases) {
        SCOPED_TRACE(label);
        std::string inProcess;
        std::vector<Raster> rasters;
        try {
            readNetcdfRasters(path, kDefaultNames, rasters);
            FAIL() << "no failure in this process";
        } catch (int status) {
            inProcess = "status " + std::to_string(status);
        } catch (const std::exception& e) {
            inProcess = std::string("exception ") + e.what();
        }
        std::string inReader;
        try {
            readRastersInReader(*m_host, path, kDefaultNames, m_admission, rasters);
            ADD_FAILURE() << "no failure in the reader";
        } catch (int status) {
            inReader = "status " + std::to_string(status);
        } catch (const ReaderFailure& e) {
            inReader = std::string("exception ") + e.what();
        }
        EXPECT_EQ(inReader, inProcess);
        EXPECT_TRUE(rasters.empty());
        EXPECT_EQ(m_admission.admitted(), 0u);
        EXPECT_TRUE(noReaderLeft(*m_host));
    }
}

// Reports of what the reader finds, as a listener in this process gets them.
class ReportRecorder : public NetcdfReadListener {
public:
    void variable(const std::string& name, int type, int ndims, int natts) override
    {
        m_calls.push_back("variable " + name + " " + std::to_string(type) + " " + std::to_string(ndims) + " " +
                          std::to_string(natts));
    }
    void dimension(const std::string& name, int dimid, std::size_t length) override
    {
        m_calls.push_back("dimension " + name + " " + std::to_string(dimid) + " " + std::to_string(length));
    }
    std::vector<std::string> m_calls;
};

// The outcome of one reading: the rasters' values or the failure.
std::string outcome(const std::function<void()>& read, const std::vector<Raster>& rasters)
{
    try {
        read();
    } catch (int status) {
        return "status " + std::to_string(status);
    } catch (const std::exception& e) {
        return std::string("exception ") + e.what();
    }
    std::string values;
    for (const Raster& raster : rasters) {
        values += std::to_string(raster.shape()[0]) + "x" + std::to_string(raster.shape()[1]) + ":";
        values.append(reinterpret_cast<const char*>(raster.data()), raster.num_elements() * sizeof(double));
    }
    return values;
}

// Read in the reader, a sequence gets the reports, the rasters and the
// failures that reading in this process gives, the sequence bounds
// counting what the sequence already held.
TEST_P(ReaderProcess, ReportsAndBoundsEqualThoseOfReadingInThisProcess)
{
    const std::vector<std::vector<FixtureVariable>> layouts = {
        {{"reflectivity", NC_DOUBLE, {3, 17, 23}, ramp(3 * 17 * 23, -0.25)}},
        {{"other", NC_DOUBLE, {2, 2}, ramp(4, 0)},
         {"reflectivity", NC_FLOAT, {20, 30}, ramp(600, 1e-3)},
         {"CompositeReflectivity", NC_SHORT, {2, 20, 30}, ramp(1200, -600)}},
        {{"reflectivity", NC_DOUBLE, {2, 2, 3, 3}, {}}, {"CompositeReflectivity", NC_CHAR, {2, 4, 4}, {}}},
    };
    // Nothing held, and all but one raster of the bound held.
    std::vector<Raster> nearlyFull;
    for (std::size_t i = 0; i + 1 < kMaxSequenceRasters; ++i) {
        nearlyFull.emplace_back(boost::extents[1][1]);
    }
    const std::vector<Raster>* holdings[] = {nullptr, &nearlyFull};
    for (const std::vector<Raster>* held : holdings) {
        for (int mode : {NC_CLOBBER, NC_NETCDF4}) {
            for (const auto& layout : layouts) {
                SCOPED_TRACE(layout[0].name + " mode " + std::to_string(mode) + (held ? " held" : ""));
                const std::string path = file(layout, mode);
                std::vector<Raster> here = held ? *held : std::vector<Raster>();
                std::vector<Raster> there = here;
                ReportRecorder hereReports;
                ReportRecorder thereReports;
                const std::string expected =
                    outcome([&] { readNetcdfRasters(path, kDefaultNames, here, &hereReports); }, here);
                const std::string got = outcome(
                    [&] { readRastersInReader(*m_host, path, kDefaultNames, there, &thereReports); }, there);
                EXPECT_EQ(got, expected);
                EXPECT_EQ(thereReports.m_calls, hereReports.m_calls);
                EXPECT_FALSE(hereReports.m_calls.empty());
                EXPECT_TRUE(noReaderLeft(*m_host));
            }
        }
    }
}

// Each reader is a fresh process: a reader that ends however leaves the
// host and the next reader as they were, and every reader is a child of
// the caller, not of the host.
TEST_P(ReaderProcess, EachFileHasAFreshChildOfTheCaller)
{
    const pid_t host = m_host->pid();
    const std::string path = file({{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}}, NC_NETCDF4);
    std::set<pid_t> readers;
    for (int i = 0; i < 3; ++i) {
        std::vector<Raster> rasters;
        readRastersInReader(*m_host, path, kDefaultNames, rasters, nullptr);
        EXPECT_EQ(rasters.size(), 2u);
    }
    EXPECT_EQ(m_host->pid(), host);
    // The host runs one thread: it may fork. It runs in a sandbox of its own.
    std::ifstream status("/proc/" + std::to_string(host) + "/status");
    std::string line;
    std::map<std::string, std::string> fields;
    while (std::getline(status, line)) {
        fields[line.substr(0, line.find(':'))] = line;
    }
    EXPECT_EQ(fields["Threads"], "Threads:\t1");
    EXPECT_EQ(fields["NoNewPrivs"], "NoNewPrivs:\t1");
    EXPECT_EQ(fields["Seccomp"], "Seccomp:\t2");
    EXPECT_EQ(childrenOfThisProcess(), std::set<pid_t>{host});
    // It holds nothing of this process's but its control socket: its
    // standard error is a pipe of its own, and a spawned host has no
    // environment.
    expectHoldsOnlyItsOwn(host);
    if (GetParam() == HostKind::Spawned) {
        EXPECT_EQ(testing::procText(host, "environ"), "");
    }
}

// A reader that crashes, is killed by a limit, overruns its deadline or
// sends anything but the framed form: UnsafeReadError naming the guard that
// ended it, the reader reaped, no descriptor left open, nothing admitted.
// Each guard is the only one that can fire: the deadlines of the limit
// cases are minutes (the CPU limit of one second fires within a few seconds
// even on a loaded machine), and a reader that hangs or lingers is ended by
// nothing but its deadline.
class MisbehavingReader : public ::testing::TestWithParam<HostKind> {
};

INSTANTIATE_TEST_SUITE_P(Hosts, MisbehavingReader,
                         ::testing::Values(HostKind::Spawned, HostKind::Forked, HostKind::Ahead), kindName);

struct Misbehaviour {
    const char* word;
    ReaderLimits limits;
    Reason reason;
};

std::vector<Misbehaviour> misbehaviours()
{
    return {
        {"crash", kReaderLimits, Reason::Crashed},
        {"hog", {std::uint64_t(1) << 30, 60, 120s}, Reason::AddressSpaceLimit},
        {"hang", {kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 300ms}, Reason::Deadline},
        {"spin", {kReaderLimits.addressSpaceBytes, 1, 120s}, Reason::CpuLimit},
        {"garbage", kReaderLimits, Reason::MalformedFrame},
        {"huge-plan", kReaderLimits, Reason::MalformedFrame},
        {"silent", kReaderLimits, Reason::MalformedFrame},
        // Its last frame sent, it does not exit.
        {"linger", {kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 2s}, Reason::Deadline},
        // Frames without end, its steps never taken: the caller's sends to it
        // are bounded as its reads are.
        {"flood", {kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 2s}, Reason::Deadline},
        // The largest plan admitted, then nothing: its cells are held until
        // its deadline, and no longer.
        {"stall", {kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 2s}, Reason::Deadline},
        // A failure in words of its own is no failure of the list.
        {"babble", kReaderLimits, Reason::MalformedFrame},
    };
}

// Nothing would stop a reader that takes memory without end under the
// sanitizer.
bool stoppable(const Misbehaviour& c)
{
    return std::string(c.word) != "hog" || kReaderAddressSpaceLimited;
}

// Writes the file of misbehaviour `c` to `path` and reads it with `read`:
// UnsafeReadError naming c's guard, and no raster.
void expectStopped(const Misbehaviour& c, const std::string& path,
                   const std::function<void(std::vector<Raster>&)>& read)
{
    testing::writeFile(path, std::string(c.word) + "\n");
    std::vector<Raster> rasters;
    try {
        read(rasters);
        ADD_FAILURE() << "no failure";
    } catch (const UnsafeReadError& e) {
        EXPECT_EQ(static_cast<int>(e.reason()), static_cast<int>(c.reason)) << e.detail();
        EXPECT_STREQ(e.what(), "input rasters could not be read safely");
    }
    EXPECT_TRUE(rasters.empty());
}

// A spawned host is renewed after each misbehaviour, off the readings' way:
// its descriptors are counted once the next good reading was served by the
// new host and the old one is gone.
TEST_P(MisbehavingReader, IsStoppedAndReaped)
{
    ScratchDir dir;
    CellAdmission admission(kMaxSequenceCells);
    const std::unique_ptr<ReaderHost> host = standInHost(GetParam());
    const std::size_t descriptors = descriptorsOnceTaken(GetParam());
    // The stand-in hands a good file to the real reader's work only when
    // the limits were set on it.
    const std::string good = dir.file("good.nc");
    testing::writeFixture(good, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}});
    auto readGood = [&] {
        std::vector<Raster> rasters;
        readRastersInReader(*host, good, kDefaultNames, admission, rasters);
        EXPECT_EQ(rasters.size(), 2u);
        EXPECT_TRUE(noReaderLeft(*host));
        EXPECT_TRUE(descriptorsBackTo(descriptors));
    };
    for (const Misbehaviour& c : misbehaviours()) {
        SCOPED_TRACE(c.word);
        if (!stoppable(c)) {
            continue;
        }
        const std::string path = dir.file("in.nc");
        expectStopped(c, path, [&](std::vector<Raster>& rasters) {
            readRastersInReader(*host, path, kDefaultNames, admission, rasters, c.limits);
        });
        EXPECT_EQ(admission.admitted(), 0u);
        EXPECT_TRUE(noReaderLeft(*host));
        readGood();
    }
}

// A reader whose cells are not admitted within its step's deadline is
// stopped: the reading holds nothing and adds no raster, and its host is
// kept (the reader did nothing wrong).
TEST_P(ReaderProcess, NotAdmittedInTimeHoldsNothing)
{
    const std::string path = file({{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}}, NC_NETCDF4);
    CellAdmission admission(10);
    CellAdmission::Ticket held = admission.admit(10);
    const ReaderLimits limits{kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 2s};
    const pid_t host = m_host->pid();
    std::vector<Raster> rasters(1, Raster(boost::extents[1][1]));
    EXPECT_THROW(readRastersInReader(*m_host, path, kDefaultNames, admission, rasters, limits), NotAdmittedInTime);
    EXPECT_EQ(rasters.size(), 1u);
    EXPECT_EQ(admission.admitted(), 10u);
    EXPECT_EQ(admission.waiting(), 0u);
    EXPECT_TRUE(noReaderLeft(*m_host));
    EXPECT_EQ(m_host->pid(), host);

    held.release();
    const CellAdmission::Ticket ticket = readRastersInReader(*m_host, path, kDefaultNames, admission, rasters, limits);
    EXPECT_EQ(rasters.size(), 3u);
    EXPECT_EQ(admission.admitted(), 18u);
}

// A reader holds nothing of its caller's but its exchange and a standard
// error of its own, is the first the kernel ends under memory pressure, and
// ends with its caller: a caller killed while its reader sleeps leaves
// neither the reader nor a host.
TEST_P(MisbehavingReader, HoldsNothingOfItsCallerAndEndsWithIt)
{
    ScratchDir dir;
    const std::string path = dir.file("hang.nc");
    testing::writeFile(path, "hang\n");
    awaitOneThread();
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        try {
            const std::unique_ptr<ReaderHost> host = standInHost(GetParam());
            const ReaderLimits patient{kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 600s};
            std::vector<Raster> rasters;
            readRastersInReader(*host, path, kDefaultNames, rasters, nullptr, patient);
        } catch (...) {
        }
        std::_Exit(0);
    }
    pid_t reader = -1;
    EXPECT_TRUE(waitFor(
        [&] {
            for (pid_t child : testing::childrenOf(caller)) {
                reader = testing::sleepsIn(child, "futex") ? child : reader;
            }
            return reader > 0;
        },
        "the caller's reader to sleep"));
    if (reader > 0) {
        expectHoldsOnlyItsOwn(reader);
        EXPECT_EQ(testing::procText(reader, "oom_score_adj"), "1000\n");
        EXPECT_LT(std::stoi(testing::procText(caller, "oom_score_adj")), 1000);
    }
    const std::set<pid_t> left = testing::childrenOf(caller);
    EXPECT_GE(left.size(), 2u) << "the reader and a host";
    ASSERT_EQ(signalOne(caller, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    for (pid_t pid : left) {
        EXPECT_TRUE(waitFor([&] { return testing::processEnded(pid); }, "the caller's children to end"));
    }
}

// What a reader writes on its standard error (here it first tries to move
// it far on, as in a log file) reaches the handler once, escaped and capped;
// the reading goes on as for any other file, and its host is kept.
TEST_P(MisbehavingReader, StandardErrorReachesTheHandlerEscapedAndCapped)
{
    ScratchDir dir;
    const std::unique_ptr<ReaderHost> host = standInHost(GetParam());
    std::mutex mutex;
    std::vector<std::string> heard;
    host->setErrorHandler([&](pid_t, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(text);
    });
    const std::string path = dir.file("scribble.nc");
    testing::writeFile(path, "scribble\n");
    std::vector<Raster> rasters;
    const std::string expected = outcome([&] { readNetcdfRasters(path, kDefaultNames, rasters); }, rasters);
    const pid_t before = host->pid();
    EXPECT_EQ(outcome([&] { readRastersInReader(*host, path, kDefaultNames, rasters, nullptr); }, rasters),
              expected);
    EXPECT_EQ(host->pid(), before);
    EXPECT_TRUE(noReaderLeft(*host));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(heard.size(), 1u);
    const std::string& text = heard[0];
    EXPECT_EQ(text.rfind("\\x1B[31m[INFO]: reader\\x07\\x0D\\x0A\\x1B]0;title\\x07", 0), 0u) << text.substr(0, 80);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c == 0x7F; }));
    EXPECT_LE(text.size(), 4 * ReaderHost::kMaxErrorText + 3);
    if (!kAddressSanitizer) {
        EXPECT_EQ(text.substr(text.size() - 3), "...") << "128 KiB written, " << ReaderHost::kMaxErrorText
                                                       << " bytes kept";
    }
}

// A host that died between readings is replaced, and the next reading is
// served. A host that stops answering costs the reading in flight, which
// fails as HostLost by its deadline; the host is killed and reaped, and the
// next reading is served by a new one. A forked host lost once a file was
// read is not forked again (the new one would hold what was read): each
// reading then fails as HostLost, and no child is left.
TEST_P(MisbehavingReader, LostHostCostsOnlyTheReadingInFlight)
{
    ScratchDir dir;
    const std::string path = dir.file("good.nc");
    testing::writeFixture(path, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}});
    const std::unique_ptr<ReaderHost> host = standInHost(GetParam());
    const std::size_t descriptors = descriptorsOnceTaken(GetParam());
    auto readGood = [&] {
        std::vector<Raster> rasters;
        readRastersInReader(*host, path, kDefaultNames, rasters, nullptr);
        return rasters.size();
    };
    const ReaderLimits quick{kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 500ms};
    // A forked host is gone for good; a spawned one is replaced.
    auto expectHostLost = [&](const ReaderLimits& limits) {
        const pid_t lost = host->pid();
        std::vector<Raster> rasters;
        try {
            readRastersInReader(*host, path, kDefaultNames, rasters, nullptr, limits);
            ADD_FAILURE() << "a lost host answered";
        } catch (const UnsafeReadError& e) {
            EXPECT_EQ(static_cast<int>(e.reason()), static_cast<int>(Reason::HostLost));
        }
        EXPECT_TRUE(rasters.empty());
        if (GetParam() == HostKind::Spawned) {
            EXPECT_TRUE(newHostInPlace(*host, lost));
        } else {
            EXPECT_EQ(host->pid(), -1);
            EXPECT_TRUE(childrenOfThisProcess().empty());
        }
    };
    ASSERT_EQ(readGood(), 2u);

    if (GetParam() != HostKind::Spawned) {
        if (GetParam() == HostKind::Forked) {
            ASSERT_EQ(signalOne(host->pid(), SIGSTOP), 0);
            expectHostLost(quick);
        } else {
            const pid_t killed = host->pid();
            ASSERT_EQ(signalOne(killed, SIGKILL), 0);
            ASSERT_TRUE(waitFor([&] { return testing::processEnded(killed); }, "the killed host to end"));
        }
        expectHostLost(kReaderLimits);
        // Without a host, its control socket and standard error are closed too.
        EXPECT_EQ(openDescriptors(), descriptors - 2);
        return;
    }

    // Killed while idle: replaced, and the next reading served, also when it
    // comes at once (the request may reach the host as it dies).
    const pid_t killed = host->pid();
    ASSERT_EQ(signalOne(killed, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return testing::processEnded(killed); }, "the killed host to end"));
    EXPECT_EQ(readGood(), 2u);
    EXPECT_TRUE(newHostInPlace(*host, killed));
    for (int round = 0; round < 10; ++round) {
        const pid_t idle = host->pid();
        ASSERT_EQ(signalOne(idle, SIGKILL), 0);
        EXPECT_EQ(readGood(), 2u);
        EXPECT_TRUE(newHostInPlace(*host, idle));
    }
    const pid_t second = host->pid();

    ASSERT_EQ(signalOne(second, SIGSTOP), 0);
    expectHostLost(quick);
    EXPECT_EQ(readGood(), 2u);
    EXPECT_TRUE(newHostInPlace(*host, second));
    EXPECT_TRUE(descriptorsBackTo(descriptors));
}

// A reader taken over by its file (the stand-in acting it out once in its
// sandbox) can do nothing but read and answer: each act is refused with an
// error or ends the reader with SIGSYS, reported as a crash; nothing it aimed
// at is reached, and the next file is read as ever. A spawned host is
// replaced after a reader it started crashed; the next reader is a fork of
// the new one.
TEST_P(MisbehavingReader, TakenOverReaderCanOnlyReadAndAnswer)
{
    ScratchDir dir;
    testing::HostileTargets targets(dir);
    const std::string good = dir.file("good.nc");
    testing::writeFixture(good, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}});
    // Forked hosts are never forked again once a file was read: each act
    // meets a host of its own.
    const bool spawned = GetParam() == HostKind::Spawned;
    const std::unique_ptr<ReaderHost> host = spawned ? standInHost(GetParam()) : nullptr;
    const std::size_t descriptors = openDescriptors();
    for (const testing::HostileAct& act : testing::hostileActs()) {
        SCOPED_TRACE(act.word);
        const std::unique_ptr<ReaderHost> own = spawned ? nullptr : standInHost(GetParam());
        ReaderHost& readers = own ? *own : *host;
        const pid_t before = readers.pid();
        const std::string path = dir.file("in.nc");
        testing::writeFile(path, targets.input(act));
        std::vector<Raster> rasters;
        std::string got;
        try {
            readRastersInReader(readers, path, kDefaultNames, rasters, nullptr);
        } catch (int status) {
            got = "status " + std::to_string(status);
        } catch (const UnsafeReadError& e) {
            got = std::to_string(static_cast<int>(e.reason())) + " " + e.detail();
        }
        EXPECT_EQ(got, act.refused ? "status " + std::to_string(testing::HostileTargets::kRefusal)
                                   : std::to_string(static_cast<int>(Reason::Crashed)) + " ended by signal " +
                                         std::to_string(SIGSYS) + " (SIGSYS)");
        EXPECT_EQ(testing::callerMark, testing::kCallerMark);
        EXPECT_FALSE(targets.fileCreated());
        EXPECT_FALSE(targets.connected());
        EXPECT_TRUE(noReaderLeft(readers));
        if (spawned && act.refused) {
            EXPECT_EQ(readers.pid(), before) << "a new host after a crash only";
        } else if (spawned) {
            EXPECT_TRUE(newHostInPlace(readers, before));
        }
        rasters.clear();
        readRastersInReader(readers, good, kDefaultNames, rasters, nullptr);
        EXPECT_EQ(rasters.size(), 2u);
        EXPECT_TRUE(noReaderLeft(readers));
    }
    EXPECT_TRUE(descriptorsBackTo(descriptors));
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            EXPECT_EQ(line, "TracerPid:\t0");
        }
    }
}

// A spawned host serves a bounded number of readings: a new one, started
// beside it, takes over, and the old one is reaped. No reading fails.
TEST(SpawnedReaderHost, ServesItsReadingsThenANewOneTakesOver)
{
    ScratchDir dir;
    const std::string path = dir.file("in.nc");
    testing::writeFixture(path, NC_CLOBBER, {{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}});
    const std::unique_ptr<ReaderHost> host = ReaderHost::spawn(READER_EXE, kHostStart);
    std::vector<pid_t> hosts;
    std::vector<std::size_t> readings;
    for (std::size_t i = 0; i < 2 * ReaderHost::kReadingsPerHost + 8; ++i) {
        const pid_t pid = host->pid();
        if (hosts.empty() || hosts.back() != pid) {
            hosts.push_back(pid);
            readings.push_back(0);
        }
        ++readings.back();
        std::vector<Raster> rasters;
        readRastersInReader(*host, path, kDefaultNames, rasters, nullptr);
        ASSERT_EQ(rasters.size(), 2u);
    }
    EXPECT_GE(hosts.size(), 3u);
    for (std::size_t count : readings) {
        // One more where the host was replaced between a look and the reading.
        EXPECT_LE(count, ReaderHost::kReadingsPerHost + 1);
    }
    EXPECT_TRUE(noReaderLeft(*host));
    EXPECT_EQ(childrenOfThisProcess(), std::set<pid_t>{host->pid()});
}

// A host is renewed off the readings' way: while the new host starts (here
// it takes seconds to), a reading waits for it only within its own deadline,
// and one with time enough is served by it.
TEST(SpawnedReaderHost, NoReadingWaitsForAHostStartBeyondItsDeadline)
{
    ScratchDir dir;
    // The first start is quick; every later one takes ten seconds.
    const std::string started = dir.file("started");
    const std::string program = dir.file("slow_host.sh");
    testing::writeFile(program, "#!/bin/sh\nif [ -e " + started + " ]; then /bin/sleep 10; fi\n: > " + started +
                                    "\nexec " + READER_DOUBLE_EXE + "\n");
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    testing::setCaller(::getpid());
    const std::unique_ptr<ReaderHost> host = ReaderHost::spawn(program, kHostStart);
    const std::string crash = dir.file("crash.nc");
    testing::writeFile(crash, "crash\n");
    const std::string good = dir.file("good.nc");
    testing::writeFixture(good, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}});
    auto reasonOf = [&](const std::string& path, std::chrono::milliseconds deadline) {
        const ReaderLimits limits{kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, deadline};
        std::vector<Raster> rasters;
        try {
            readRastersInReader(*host, path, kDefaultNames, rasters, nullptr, limits);
        } catch (const UnsafeReadError& e) {
            return std::to_string(static_cast<int>(e.reason())) + " " + e.detail();
        }
        return "read " + std::to_string(rasters.size());
    };
    const pid_t first = host->pid();
    EXPECT_EQ(reasonOf(crash, 30s).rfind(std::to_string(static_cast<int>(Reason::Crashed)) + " ", 0), 0u);
    EXPECT_EQ(reasonOf(good, 300ms),
              std::to_string(static_cast<int>(Reason::SetUp)) + " " + program + ": no reader host ready in time");
    EXPECT_EQ(reasonOf(good, 60s), "read 2");
    EXPECT_NE(host->pid(), first);
    EXPECT_TRUE(noReaderLeft(*host));
}

// A program that is no reader host is named with what went wrong, and
// leaves neither a child nor a descriptor behind.
TEST(ReaderHostStart, FailureIsNamed)
{
    ScratchDir dir;
    const std::string quiet = dir.file("quiet.sh");
    testing::writeFile(quiet, "#!/bin/sh\nexec sleep 600\n");
    const std::string chatty = dir.file("chatty.sh");
    testing::writeFile(chatty, "#!/bin/sh\necho hello\nexec sleep 600\n");
    const std::string failing = dir.file("failing.sh");
    testing::writeFile(failing, "#!/bin/sh\nexit 3\n");
    for (const std::string& script : {quiet, chatty, failing}) {
        ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.file("missing"), dir.file("missing") + ": posix_spawn: No such file or directory"},
        {failing, failing + ": ended with status 3"},
        {quiet, quiet + ": no answer in time"},
        {chatty, chatty + ": not a reader host"},
    };
    const std::size_t descriptors = openDescriptors();
    for (const auto& [program, detail] : cases) {
        SCOPED_TRACE(program);
        try {
            ReaderHost::spawn(program, 1s);
            ADD_FAILURE() << "started";
        } catch (const UnsafeReadError& e) {
            EXPECT_EQ(static_cast<int>(e.reason()), static_cast<int>(Reason::SetUp));
            EXPECT_EQ(e.detail(), detail);
        }
        EXPECT_TRUE(childrenOfThisProcess().empty());
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

// A process that may run more than one thread is never forked: the host is
// refused, with the count of threads.
TEST(ReaderHostStart, ForkRefusedWhileThreadsRun)
{
    awaitOneThread();
    std::mutex mutex;
    mutex.lock();
    std::thread other([&] { std::lock_guard<std::mutex> wait(mutex); });
    const std::vector<std::function<void()>> forks = {[] { ReaderHost::fork(readFile); },
                                                      [] { ReaderHost::forkFor(1, readFile); }};
    for (const auto& forkIt : forks) {
        try {
            forkIt();
            ADD_FAILURE() << "forked";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot fork a reader host: 2 threads run in this process");
        }
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());
    mutex.unlock();
    other.join();
    awaitOneThread();
    EXPECT_NO_THROW(ReaderHost::fork(readFile));
}

// A child forked ahead and sent its file works while the caller goes on,
// limited before it opens the file (the stand-in serves only then): the
// reading of that file takes it, with the reports and rasters of reading in
// this process, and no host is forked for one file. A reading of another
// file, or a child gone before its file, costs nothing but that child: a
// host serves instead.
TEST(ReaderAhead, TakesTheReadingOfItsFileOnly)
{
    ScratchDir dir;
    const std::string first = dir.file("first.nc");
    testing::writeFixture(first, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 9, 7}, ramp(126, -3)}});
    const std::string other = dir.file("other.nc");
    testing::writeFixture(other, NC_CLOBBER, {{"reflectivity", NC_FLOAT, {3, 4, 5}, ramp(60, 2)}});
    auto inProcess = [](const std::string& path, ReportRecorder& reports) {
        std::vector<Raster> rasters;
        return outcome([&] { readNetcdfRasters(path, kDefaultNames, rasters, &reports); }, rasters);
    };
    enum class Before { Nothing, KillIt };
    struct Case {
        const char* label;
        Before before;
        const std::string* sentAhead; // none: nothing sent
        const std::string* read;
        bool hostForked;
        const char* failure; // none: read as in this process
    };
    // A child killed once it had its file was its reader: the reading is
    // lost with it, as with any reader killed at work.
    const std::vector<Case> cases = {
        {"its file", Before::Nothing, &first, &first, false, nullptr},
        {"nothing sent", Before::Nothing, nullptr, &first, false, nullptr},
        {"another file", Before::Nothing, &first, &other, true, nullptr},
        {"gone before its file", Before::KillIt, nullptr, &first, true, nullptr},
        {"gone with its file", Before::KillIt, &first, &first, false,
         "exception input rasters could not be read safely"},
    };
    const std::size_t descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        awaitOneThread();
        const std::unique_ptr<ReaderHost> host = ReaderHost::forkFor(1, testing::misbehaveOrServe);
        const std::set<pid_t> ahead = childrenOfThisProcess();
        ASSERT_EQ(ahead.size(), 1u);
        EXPECT_EQ(host->pid(), -1);
        if (c.sentAhead != nullptr) {
            ASSERT_TRUE(startReadingAhead(*host, *c.sentAhead, kDefaultNames, true));
            EXPECT_FALSE(startReadingAhead(*host, *c.sentAhead, kDefaultNames, true)) << "sent twice";
        }
        if (c.before == Before::KillIt) {
            ASSERT_EQ(signalOne(*ahead.begin(), SIGKILL), 0);
            ASSERT_TRUE(waitFor([&] { return testing::processEnded(*ahead.begin()); }, "the child to end"));
        }
        ReportRecorder expectedReports;
        const std::string expected = c.failure != nullptr ? c.failure : inProcess(*c.read, expectedReports);
        ReportRecorder reports;
        std::vector<Raster> rasters;
        const std::string got =
            outcome([&] { readRastersInReader(*host, *c.read, kDefaultNames, rasters, &reports); }, rasters);
        EXPECT_EQ(got, expected);
        if (c.failure == nullptr) {
            EXPECT_EQ(reports.m_calls, expectedReports.m_calls);
        }
        EXPECT_EQ(host->pid() != -1, c.hostForked);
        EXPECT_TRUE(noReaderLeft(*host));
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_EQ(openDescriptors(), descriptors);

    // Forked for no file, it forks nothing; a child never taken goes with it.
    awaitOneThread();
    EXPECT_TRUE(ReaderHost::forkFor(0, readFile) != nullptr);
    EXPECT_TRUE(childrenOfThisProcess().empty());
    {
        const std::unique_ptr<ReaderHost> unused = ReaderHost::forkFor(3, readFile);
        EXPECT_EQ(childrenOfThisProcess().size(), 2u);
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());

    // A forked host killed at once (most often before it said it was ready)
    // is replaced while no file was read; the host forked for the other
    // files, once the first was read, is not.
    auto readIn = [&](ReaderHost& host, const std::string& path) {
        ReportRecorder unused;
        std::vector<Raster> rasters;
        const std::string got =
            outcome([&] { readRastersInReader(host, path, kDefaultNames, rasters, nullptr); }, rasters);
        return got == inProcess(path, unused) ? std::string("as in this process") : got;
    };
    {
        const std::unique_ptr<ReaderHost> host = ReaderHost::fork(readFile, warmUpReading);
        const pid_t killed = host->pid();
        ASSERT_EQ(signalOne(killed, SIGKILL), 0);
        EXPECT_EQ(readIn(*host, first), "as in this process");
        EXPECT_NE(host->pid(), killed);
        EXPECT_EQ(childrenOfThisProcess(), std::set<pid_t>{host->pid()});
    }
    {
        const std::unique_ptr<ReaderHost> host = ReaderHost::forkFor(2, readFile, warmUpReading);
        ASSERT_EQ(signalOne(host->pid(), SIGKILL), 0);
        EXPECT_EQ(readIn(*host, first), "as in this process");
        EXPECT_EQ(readIn(*host, other), "exception input rasters could not be read safely");
        EXPECT_EQ(host->pid(), -1);
        EXPECT_TRUE(childrenOfThisProcess().empty());
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_EQ(openDescriptors(), descriptors);
}

// A child forked ahead and sent its file is held by every guard as any
// reader is: each misbehaviour ends with its reason, the child reaped.
TEST(ReaderAhead, MisbehaviourIsStoppedAndReaped)
{
    ScratchDir dir;
    const std::size_t descriptors = openDescriptors();
    for (const Misbehaviour& c : misbehaviours()) {
        SCOPED_TRACE(c.word);
        if (!stoppable(c)) {
            continue;
        }
        const std::string path = dir.file("in.nc");
        awaitOneThread();
        const std::unique_ptr<ReaderHost> host = ReaderHost::forkFor(1, testing::misbehaveOrServe);
        expectStopped(c, path, [&](std::vector<Raster>& rasters) {
            ASSERT_TRUE(startReadingAhead(*host, path, kDefaultNames, false, c.limits));
            readRastersInReader(*host, path, kDefaultNames, rasters, nullptr, c.limits);
        });
        EXPECT_EQ(host->pid(), -1);
        EXPECT_TRUE(childrenOfThisProcess().empty());
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

// What reading `path` in a fork of this process, outside any sandbox, comes
// to: the outcome of the reading, or how the fork ended.
std::string outcomeOutsideTheSandbox(const std::string& path)
{
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<Raster> rasters;
        const std::string got =
            outcome([&] { readNetcdfRasters(path, kDefaultNames, rasters); }, rasters);
        std::_Exit(::write(pipe[1], got.data(), got.size()) == ssize_t(got.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "ended badly";
}

// The sandbox refuses nothing that reading a file needs: NetCDF-4 files with
// bytes of their HDF5 structures damaged (as the damaged-input run makes
// them: HDF5 reads a block whose checksum failed again after a pause) come
// to what they come to outside any sandbox, whether rasters, a status or a
// crash of the library; no reader is ended by its sandbox.
TEST(ReaderSandbox, DamagedInputsComeToWhatTheyComeToWithoutIt)
{
    ScratchDir dir;
    const std::string good = dir.file("good.nc");
    testing::writeFixture(good, NC_NETCDF4,
                          {testing::frameVariable("reflectivity", {testing::echoField(24, 24, 0, 0),
                                                                   testing::echoField(24, 24, 1, 0)})});
    const std::string bytes = testing::readFile(good);
    const std::unique_ptr<ReaderHost> host = ReaderHost::spawn(READER_EXE, kHostStart);
    const std::string path = dir.file("damaged.nc");
    std::size_t sandboxEnds = 0;
    for (std::size_t offset = 0; offset + 4 <= std::min<std::size_t>(bytes.size(), 8192); offset += 61) {
        for (const char value : {'\xff', '\0'}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " value " + std::to_string(int(value)));
            std::string damaged = bytes;
            damaged.replace(offset, 4, 4, value);
            testing::writeFile(path, damaged);
            std::vector<Raster> rasters;
            bool endedBadly = false;
            const std::string inReader = outcome(
                [&] {
                    try {
                        readRastersInReader(*host, path, kDefaultNames, rasters, nullptr);
                    } catch (const UnsafeReadError& e) {
                        sandboxEnds += e.detail().find("SIGSYS") != std::string::npos;
                        endedBadly = true;
                    }
                },
                rasters);
            EXPECT_EQ(endedBadly ? "ended badly" : inReader, outcomeOutsideTheSandbox(path));
        }
    }
    EXPECT_EQ(sandboxEnds, 0u);
}

TEST(ReaderProgram, FoundOnlyBesideTheExecutable)
{
    ScratchDir dir;
    ASSERT_EQ(::symlink("/opt/service/bin/brisca", dir.file("exe").c_str()), 0);
    EXPECT_EQ(readerBeside(dir.file("exe")), "/opt/service/bin/brisca_reader");
    try {
        readerBeside(dir.file("unreadable"));
        ADD_FAILURE() << "a reader name without a directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot locate brisca_reader: " + dir.file("unreadable") +
                                             ": No such file or directory");
    }
    EXPECT_EQ(readerBesideThisProgram().rfind('/'), readerBesideThisProgram().size() - 14);

    testing::writeFile(dir.file("plain"), "#!/bin/sh\n");
    ASSERT_EQ(::mkdir(dir.file("adir").c_str(), 0700), 0);
    EXPECT_NO_THROW(requireReader(READER_EXE));
    for (const std::string& path : {dir.file("missing"), dir.file("plain"), dir.file("adir")}) {
        SCOPED_TRACE(path);
        try {
            requireReader(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "reader program missing or not executable: " + path);
        }
    }
}

} // namespace
} // namespace ozk
