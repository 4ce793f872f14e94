// The owned child process: starting it, waiting for its end by a deadline,
// and killing it, also when a tracer holds its zombie so that it cannot be
// reaped.

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Wait.h>

#include <ozk/fd_io.h>

#include "caller/owned_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {
namespace {

using namespace std::chrono_literals;
using detail::OwnedChild;
using testing::waitFor;

std::set<pid_t> childrenOfThisProcess()
{
    return testing::childrenOf(::getpid());
}

// The set-up calls before posix_spawn are checked: a descriptor that cannot
// become the child's standard input stops the spawn before any child exists.
TEST(OwnedChild, FailedSetUpStartsNoChild)
{
    try {
        detail::OwnedChild process("/bin/true", {}, -1);
        ADD_FAILURE() << "started";
    } catch (const detail::SpawnSetupError& e) {
        EXPECT_EQ(e.code().value(), EBADF);
        EXPECT_NE(std::string(e.what()).find("posix_spawn_file_actions_adddup2"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

// A child that outlives the wait is still running, then killed and reaped.
TEST(OwnedChild, WaitUntilEndsAtItsDeadline)
{
    detail::SocketPair channel = detail::makeSocketPair();
    detail::OwnedChild process("/bin/sleep", {"600"}, channel.child.get());
    const auto start = detail::OwnedChild::Clock::now();
    EXPECT_FALSE(process.waitUntil(start + 200ms).has_value());
    EXPECT_GE(detail::OwnedChild::Clock::now() - start, 200ms);
    EXPECT_TRUE(detail::isUnreapedChild(process.pid()));
    process.kill();
    EXPECT_FALSE(detail::isUnreapedChild(process.pid()));
    const std::optional<int> status = process.waitUntil(detail::OwnedChild::Clock::now());
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(childrenOfThisProcess().empty());

    detail::OwnedChild quick("/bin/true", {}, channel.child.get());
    const std::optional<int> ended = quick.waitUntil(detail::OwnedChild::Clock::now() + 60s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
    EXPECT_FALSE(detail::isUnreapedChild(::getpid()));
}

// The CPU time the calling thread used.
std::chrono::microseconds threadCpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

// The state of a thread of this process: 'S' while it sleeps.
char threadState(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// A process forked from this test that traces `tracee` and then waits
// without ever reaping it: the tracee's zombie is its tracer's until the
// tracer ends.
class Tracer {
public:
    explicit Tracer(pid_t tracee)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            m_error = errno;
            return;
        }
        const detail::UniqueFd in(report[0]);
        detail::UniqueFd out(report[1]);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int error = ::ptrace(PTRACE_SEIZE, tracee, nullptr, nullptr) == 0 ? 0 : errno;
            if (!detail::writeAll(out.get(), &error, sizeof error) || error != 0) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        out.reset();
        if (m_pid < 0 || !detail::readAll(in.get(), &m_error, sizeof m_error)) {
            m_error = m_pid < 0 ? errno : EIO;
        }
    }
    ~Tracer() { end(); }
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // 0 once it traces its tracee, or why it could not.
    int error() const { return m_error; }
    // Kills and reaps the tracer, which hands an ended tracee back to this
    // process to reap.
    void end()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_error = 0;
};

// A child that was killed while a tracer holds it: it has ended, and cannot
// be reaped as long as the tracer lives.
class TracedOwnedChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        child.emplace("/bin/sleep", std::vector<std::string>{"600"}, channel.child.get());
        tracer.emplace(child->pid());
        const int error = tracer->error();
        if (error == EPERM || error == EACCES || error == ENOSYS) {
            GTEST_SKIP() << "ptrace is not permitted here: " << std::strerror(error);
        }
        ASSERT_EQ(error, 0) << std::strerror(error);
        ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return testing::processEnded(child->pid()); }, "the traced child's end"));
    }

    detail::SocketPair channel = detail::makeSocketPair();
    std::optional<OwnedChild> child;
    // Ends before the child, which is then reaped at once.
    std::optional<Tracer> tracer;
};

// The wait sleeps to its deadline, kill() gives the child up, and once the
// tracer lets it go a later call of another OwnedChild reaps it.
TEST_F(TracedOwnedChild, IsWaitedForWithoutSpinningAndReapedLater)
{
    const pid_t pid = child->pid();
    const auto start = OwnedChild::Clock::now();
    const auto cpuStart = threadCpuTime();
    EXPECT_FALSE(child->waitUntil(start + 1500ms).has_value());
    const auto waited = OwnedChild::Clock::now() - start;
    const auto used = threadCpuTime() - cpuStart;
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(used * 4, waited) << "used " << used.count() << " us of CPU in "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_TRUE(detail::isUnreapedChild(pid));

    child->kill();
    EXPECT_TRUE(detail::isUnreapedChild(pid));
    EXPECT_EQ(child->waitUntil(OwnedChild::Clock::now()), std::optional<int>(-1));

    tracer->end();
    EXPECT_TRUE(detail::isUnreapedChild(pid));
    OwnedChild other("/bin/sleep", {"600"}, channel.child.get());
    EXPECT_TRUE(waitFor(
        [&] {
            other.waitUntil(OwnedChild::Clock::now());
            return !detail::isUnreapedChild(pid);
        },
        "the child given up reaped"));
    other.kill();
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

// A wait that sleeps between checks still ends as soon as the child can be
// reaped, with its status.
TEST_F(TracedOwnedChild, WaitEndsOnceTheTracerLetsGo)
{
    std::atomic<pid_t> waiter{0};
    std::optional<int> status;
    std::thread wait([&] {
        waiter = ::gettid();
        status = child->waitUntil(OwnedChild::Clock::now() + 60s);
    });
    EXPECT_TRUE(waitFor([&] { return waiter != 0 && threadState(waiter) == 'S'; }, "the wait asleep"));
    tracer->end();
    wait.join();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

} // namespace
} // namespace ozk
