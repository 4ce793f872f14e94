// A reader host that does not answer a request by its deadline is killed and
// reaped; a reader it started all the same is adopted by its hello, and the
// reading goes on with it. Either way no child of the caller is left behind,
// running or as a zombie. The stand-ins (reader_late_host.cpp) never answer
// and wait to be killed: one starts the reader at once, well within the
// deadline, and the reading succeeds; the other starts none, and the reading
// fails as HostLost.

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Wait.h>

#include <ozk/netcdf_raster.h>
#include <ozk/raster_reader_process.h>
#include <ozk/reader_host.h>
#include <ozk/unsafe_read_error.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

namespace ozk {
namespace {

using namespace std::chrono_literals;
using Reason = UnsafeReadError::Reason;
using testing::ScratchDir;
using testing::waitFor;

const std::set<std::string> kNames = {"reflectivity", "CompositeReflectivity"};
constexpr std::chrono::milliseconds kHostStart = 30s;
// The wait for the host's answer, for the hello of a reader it started all
// the same, and for each step of the reading: ample for a reader to start
// and read a small file on a loaded machine.
const ReaderLimits kLimits{kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 2s};

std::string goodFile(const ScratchDir& dir)
{
    std::vector<double> values(2 * 3 * 3);
    std::iota(values.begin(), values.end(), -4.5);
    const std::string path = dir.file("good.nc");
    testing::writeFixture(path, NC_NETCDF4, {{"reflectivity", NC_DOUBLE, {2, 3, 3}, values}});
    return path;
}

// The late host `late` was killed and reaped, and a new one took its place
// (its control socket and standard error in place of the late one's); no
// reader is left.
void expectHostReplacedAndReadersGone(const ReaderHost& host, pid_t late, std::size_t descriptors)
{
    EXPECT_TRUE(waitFor(
        [&] {
            const pid_t pid = host.pid();
            return pid != -1 && pid != late && testing::childrenOf(::getpid()) == std::set<pid_t>{pid};
        },
        "a new host, the only child"))
        << "children: " << testing::childrenOf(::getpid()).size();
    EXPECT_TRUE(waitFor([&] { return testing::openDescriptors(::getpid()) == descriptors; },
                        std::to_string(descriptors) + " open descriptors"));
}

TEST(LateReaderHost, ReaderStartedAllTheSameIsAdoptedAndReads)
{
    ScratchDir dir;
    const std::string path = goodFile(dir);
    std::vector<Raster> expected;
    readNetcdfRasters(path, kNames, expected);
    ASSERT_EQ(expected.size(), 2u);

    const std::unique_ptr<ReaderHost> host = ReaderHost::spawn(LATE_HOST_EXE, kHostStart);
    const pid_t late = host->pid();
    const std::size_t descriptors = testing::openDescriptors(::getpid());
    std::vector<Raster> rasters;
    try {
        readRastersInReader(*host, path, kNames, rasters, nullptr, kLimits);
    } catch (const UnsafeReadError& e) {
        ADD_FAILURE() << "the reader was not adopted, reason " << static_cast<int>(e.reason()) << " "
                      << e.detail();
    }
    expectHostReplacedAndReadersGone(*host, late, descriptors);
    ASSERT_EQ(rasters.size(), expected.size());
    for (std::size_t i = 0; i < rasters.size(); ++i) {
        ASSERT_TRUE(std::equal(rasters[i].shape(), rasters[i].shape() + 2, expected[i].shape()));
        EXPECT_EQ(
            std::memcmp(rasters[i].data(), expected[i].data(), expected[i].num_elements() * sizeof(double)),
            0);
    }
}

TEST(LateReaderHost, HostLostBeforeItStartedAReaderCostsTheReading)
{
    ScratchDir dir;
    const std::string path = goodFile(dir);
    const std::unique_ptr<ReaderHost> host = ReaderHost::spawn(MUTE_HOST_EXE, kHostStart);
    const pid_t late = host->pid();
    const std::size_t descriptors = testing::openDescriptors(::getpid());
    std::vector<Raster> rasters;
    try {
        readRastersInReader(*host, path, kNames, rasters, nullptr, kLimits);
        ADD_FAILURE() << "a host that started no reader answered";
    } catch (const UnsafeReadError& e) {
        EXPECT_EQ(static_cast<int>(e.reason()), static_cast<int>(Reason::HostLost)) << e.detail();
    }
    EXPECT_TRUE(rasters.empty());
    expectHostReplacedAndReadersGone(*host, late, descriptors);
}

} // namespace
} // namespace ozk
