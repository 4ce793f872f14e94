// Reading rasters in a separate reader process, and the admission of their
// cells. The reader is the real brisca_reader, or a stand-in that
// misbehaves on request (service_reader_double.cpp).

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Wait.h>

#include <ozk/cell_admission.h>
#include <ozk/raster_reader_process.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {
namespace {

using namespace std::chrono_literals;
using testing::FixtureVariable;
using testing::ScratchDir;
using testing::waitFor;


TEST(CellAdmission, SmallRequestsRunSideBySideAndALargeOneAlone)
{
    // The limit is 10 cells, and 4 + 3 + 3 fills it exactly. The three are admitted one after
    // another in this thread, so the test would hang if reaching the limit already meant waiting.
    CellAdmission admission(10);
    CellAdmission::Ticket a = admission.admit(4);
    CellAdmission::Ticket b = admission.admit(3);
    CellAdmission::Ticket c = admission.admit(3);
    EXPECT_EQ(admission.admitted(), 10u);
    a.release();
    // Assigning an empty ticket gives the cells back just as release() does. Only the 3 cells of c
    // remain.
    b = CellAdmission::Ticket();
    EXPECT_EQ(admission.admitted(), 3u);
    c.release();

    // 25 is above the limit and could never fit beside anything, so it is let in once nothing else
    // is admitted. The release of c just before is therefore needed.
    CellAdmission::Ticket large = admission.admit(25);
    EXPECT_EQ(admission.admitted(), 25u);
    std::thread next([&] { CellAdmission::Ticket t = admission.admit(1); });
    // Waits until the thread is really queued; otherwise the next check could run before it had
    // asked.
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "one request waiting for admission"));
    EXPECT_EQ(admission.admitted(), 25u);
    // Must come before the join, since the waiting thread can finish only after this. Its own
    // ticket ends with the thread's function, which brings the count back to 0.
    large.release();
    next.join();
    EXPECT_EQ(admission.waiting(), 0u);
    EXPECT_EQ(admission.admitted(), 0u);
}

TEST(CellAdmission, RequestsWaitInArrivalOrder)
{
    CellAdmission admission(10);
    CellAdmission::Ticket first = admission.admit(6);
    std::mutex mutex;
    std::vector<CellAdmission::Ticket> held;
    auto ask = [&](std::uint64_t cells) {
        // cells is captured by value because the parameter is gone when ask() returns, while the
        // thread may still be waiting.
        return std::thread([&, cells] {
            CellAdmission::Ticket ticket = admission.admit(cells);
            std::lock_guard<std::mutex> lock(mutex);
            // Moved out so that the cells stay admitted after the thread has ended. The lock is
            // needed because both threads may append at once.
            held.push_back(std::move(ticket));
        });
    };
    std::thread big = ask(6);
    // 6 + 6 is above 10, so this one waits. The small request is started only after that is seen,
    // which fixes the order of arrival.
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "one request waiting for admission"));
    // Fits beside the first, but asked after the big one: waits too.
    std::thread small = ask(1);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 2; }, "two requests waiting for admission"));
    EXPECT_EQ(admission.admitted(), 6u);

    first.release();
    big.join();
    small.join();
    // Both now fit together: 6 + 1 = 7.
    EXPECT_EQ(admission.admitted(), 7u);
    held.clear();
    EXPECT_EQ(admission.admitted(), 0u);
}

const std::set<std::string> kDefaultNames = {"reflectivity", "CompositeReflectivity"};

// Neighbouring values differ, so cells that are shifted or frames that are swapped show up in a
// comparison. For example, ramp(4, 0) gives 0, 1, 2, 3.
std::vector<double> ramp(std::size_t n, double start)
{
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::size_t openDescriptors()
{
    return testing::openDescriptors(::getpid());
}

// No child of this process is left, running or as a zombie.
bool noChildLeft()
{
    // waitpid returns 0 for a child still running and its process number for a zombie. Only -1
    // with ECHILD means that there is no child at all.
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Both file() overloads write to the same in.nc, so a later call replaces what an earlier one
// wrote. The admission starts empty for each test, which lets the tests compare admitted() with
// exact numbers.
class ReaderProcess : public ::testing::Test {
protected:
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
};

TEST_F(ReaderProcess, RastersEqualThoseReadInThisProcess)
{
    // The first gives three frames of 17 by 23. The second gives one raster from the 2-D variable
    // and two from the 3-D one, converted from float and short, with "other" passed over. The
    // third has no accepted name and gives no raster, which is not an error at this level.
    const std::vector<std::vector<FixtureVariable>> layouts = {
        {{"reflectivity", NC_DOUBLE, {3, 17, 23}, ramp(3 * 17 * 23, -0.25)}},
        {{"reflectivity", NC_FLOAT, {20, 30}, ramp(600, 1e-3)},
         {"other", NC_DOUBLE, {2, 2}, ramp(4, 0)},
         {"CompositeReflectivity", NC_SHORT, {2, 20, 30}, ramp(1200, -600)}},
        {{"dbz", NC_DOUBLE, {4, 4}, ramp(16, 0)}},
    };
    for (int mode : {NC_CLOBBER, NC_NETCDF4}) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(layout[0].name + " mode " + std::to_string(mode));
            const std::string path = file(layout, mode);
            std::vector<Raster> expected;
            readNetcdfRasters(path, kDefaultNames, expected);
            std::vector<Raster> rasters;
            CellAdmission::Ticket ticket =
                readRastersInReader(READER_EXE, path, kDefaultNames, m_admission, rasters);
            ASSERT_EQ(rasters.size(), expected.size());
            std::uint64_t cells = 0;
            for (std::size_t i = 0; i < rasters.size(); ++i) {
                // Asserted before the comparison of bytes, which takes its length from the
                // expected raster and would read past the end of a smaller one.
                ASSERT_TRUE(std::equal(rasters[i].shape(), rasters[i].shape() + 2, expected[i].shape()));
                // Compares the bits, not the values, so even a zero with the other sign would
                // count as a difference.
                EXPECT_EQ(std::memcmp(rasters[i].data(), expected[i].data(),
                                      expected[i].num_elements() * sizeof(double)),
                          0);
                cells += rasters[i].num_elements();
            }
            // The ticket is still held here and covers exactly the cells returned: 3 * 17 * 23 =
            // 1173 for the first layout, 0 for the last.
            EXPECT_EQ(m_admission.admitted(), cells);
            ticket.release();
            EXPECT_TRUE(noChildLeft());
        }
    }
}

// The reader's failures come back as the reading in this process throws
// them: the NetCDF status as int, an exception as its text.
TEST_F(ReaderProcess, FailuresKeepTheirStatusOrText)
{
    // A directory apart from the fixture's, so these files are not touched by the calls of file()
    // below.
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
        // Both ways of reading are reduced to a string with the kind of failure in front, so that
        // a status cannot pass for an exception with the same text.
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
            readRastersInReader(READER_EXE, path, kDefaultNames, m_admission, rasters);
            ADD_FAILURE() << "no failure in the reader";
        } catch (int status) {
            inReader = "status " + std::to_string(status);
        } catch (const ReaderFailure& e) {
            // Only this type is caught: the failure of the file must not arrive as UnsafeReadError
            // or another exception, which would end the test as failed.
            inReader = std::string("exception ") + e.what();
        }
        EXPECT_EQ(inReader, inProcess);
        EXPECT_TRUE(rasters.empty());
        EXPECT_EQ(m_admission.admitted(), 0u);
        EXPECT_TRUE(noChildLeft());
    }
}

// A reader that crashes, is killed by a limit, overruns its deadline or
// sends anything but the framed form: UnsafeReadError, the reader reaped,
// no descriptor left open, nothing admitted.
TEST_F(ReaderProcess, MisbehavingReaderIsStoppedAndReaped)
{
    struct Misbehaviour {
        const char* word;
        ReaderLimits limits;
    };
    // In order: 1 GiB of address space, 1 second of processor time and a deadline of 2 seconds.
    const ReaderLimits tight = {std::uint64_t(1) << 30, 1, 2s};
    // "hang" keeps the usual processor limit and gets a deadline of 300 ms, while "spin" gets 1
    // second of processor time and a deadline of 30 seconds, so each is stopped by a different
    // limit.
    const std::vector<Misbehaviour> cases = {
        {"crash", kReaderLimits},
        {"hog", tight},
        {"hang", {kReaderLimits.addressSpaceBytes, kReaderLimits.cpuSeconds, 300ms}},
        {"spin", {kReaderLimits.addressSpaceBytes, 1, 30s}},
        {"garbage", kReaderLimits},
        {"huge-plan", kReaderLimits},
        {"silent", kReaderLimits},
    };
    // Counted once before the loop, so a descriptor lost in any case shows up in that case's
    // comparison.
    const std::size_t descriptors = openDescriptors();
    for (const Misbehaviour& c : cases) {
        SCOPED_TRACE(c.word);
        if (std::string(c.word) == "hog" && !kReaderAddressSpaceLimited) {
            continue; // nothing would stop it under the sanitizer
        }
        const std::string path = file(std::string(c.word) + "\n");
        std::vector<Raster> rasters;
        EXPECT_THROW(
            readRastersInReader(READER_DOUBLE_EXE, path, kDefaultNames, m_admission, rasters, c.limits),
            UnsafeReadError);
        EXPECT_TRUE(rasters.empty());
        EXPECT_EQ(m_admission.admitted(), 0u);
        EXPECT_TRUE(noChildLeft());
        EXPECT_EQ(openDescriptors(), descriptors);
    }

    // The stand-in hands a good file to the real reader only when the
    // limits were set on it.
    const std::string path = file({{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}}, NC_NETCDF4);
    std::vector<Raster> rasters;
    // No limits are passed, so the defaults apply. The returned ticket is dropped at once, which
    // gives the cells back but leaves the rasters: 18 values make two frames of 3 by 3.
    readRastersInReader(READER_DOUBLE_EXE, path, kDefaultNames, m_admission, rasters);
    EXPECT_EQ(rasters.size(), 2u);
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(ReaderProcess, MissingReaderProgramIsASystemError)
{
    const std::size_t descriptors = openDescriptors();
    const std::string path = file({{"reflectivity", NC_DOUBLE, {2, 3, 3}, ramp(18, 0)}}, NC_NETCDF4);
    std::vector<Raster> rasters;
    // A reader that cannot be started is told apart from one that misbehaves: system_error here,
    // UnsafeReadError there. The failed start must leave neither a child nor a descriptor behind.
    EXPECT_THROW(readRastersInReader(m_dir.file("no_reader"), path, kDefaultNames, m_admission, rasters),
                 std::system_error);
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptors(), descriptors);
}

} // namespace
} // namespace ozk
