#include "caller/owned_child.h"

#include <ozk/fd_io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace ozk {
namespace detail {

namespace {

[[noreturn]] void fail(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The result of a posix_spawn set-up call: 0, or the error number.
void setUp(int error, const char* what)
{
    if (error != 0) {
        throw SpawnSetupError(error, std::generic_category(), what);
    }
}

// posix_spawn's attribute and file-action objects, destroyed on scope exit.
class SpawnSetup {
public:
    SpawnSetup()
    {
        setUp(posix_spawnattr_init(&m_attr), "posix_spawnattr_init");
        const int error = posix_spawn_file_actions_init(&m_actions);
        if (error != 0) {
            posix_spawnattr_destroy(&m_attr);
            setUp(error, "posix_spawn_file_actions_init");
        }
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
};

// The longest pause between two checks of a child that ended but cannot be
// reaped yet.
constexpr std::chrono::milliseconds kLongestPause{50};

// Children that were killed but not reaped in time, reaped by later calls of
// any OwnedChild. Reaping exactly these pids is safe: each is a child that
// was killed and is not reaped yet (its OwnedChild gave it up, and nothing
// else in this process reaps children it does not own), and the kernel does
// not reuse a pid while its zombie is unreaped, so none can name another
// child that this process owns. A process forked from this one inherits the
// list but not the children, and drops it.
class LeftOvers {
public:
    void add(pid_t pid)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        forgetIfForked();
        m_pids.push_back(pid);
    }

    // Reaps those that can be, without waiting.
    void reap()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        forgetIfForked();
        m_pids.erase(std::remove_if(m_pids.begin(), m_pids.end(),
                                    [](pid_t pid) {
                                        pid_t reaped = -1;
                                        do {
                                            reaped = ::waitpid(pid, nullptr, WNOHANG);
                                        } while (reaped < 0 && errno == EINTR);
                                        return reaped != 0;
                                    }),
                     m_pids.end());
    }

private:
    void forgetIfForked()
    {
        if (m_owner != ::getpid()) {
            m_owner = ::getpid();
            m_pids.clear();
        }
    }

    std::mutex m_mutex;
    pid_t m_owner = ::getpid();
    std::vector<pid_t> m_pids;
};

// Never destroyed: an OwnedChild may end after the statics of this file.
LeftOvers& leftOvers()
{
    static LeftOvers* const list = new LeftOvers;
    return *list;
}

} // namespace

bool isUnreapedChild(pid_t pid)
{
    siginfo_t info{};
    return pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

OwnedChild::OwnedChild(const std::string& program, const std::vector<std::string>& args, int stdio, int errors,
                       Environment environment)
{
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : store) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    // The child starts with no blocked signals, and with the default action
    // of the signals its limits raise, whatever this process set.
    sigset_t signals;
    sigemptyset(&signals);
    setUp(posix_spawnattr_setsigmask(&setup.m_attr, &signals), "posix_spawnattr_setsigmask");
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXCPU);
    setUp(posix_spawnattr_setsigdefault(&setup.m_attr, &signals), "posix_spawnattr_setsigdefault");
    setUp(posix_spawnattr_setflags(&setup.m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");

    setUp(posix_spawn_file_actions_adddup2(&setup.m_actions, stdio, STDIN_FILENO),
          "posix_spawn_file_actions_adddup2");
    setUp(posix_spawn_file_actions_adddup2(&setup.m_actions, stdio, STDOUT_FILENO),
          "posix_spawn_file_actions_adddup2");
    if (errors >= 0) {
        setUp(posix_spawn_file_actions_adddup2(&setup.m_actions, errors, STDERR_FILENO),
              "posix_spawn_file_actions_adddup2");
    }
    // Descriptors of this process that are not close-on-exec (sockets of
    // other connections) stay out of the child.
    setUp(posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    char* none[] = {nullptr};
    char** const env = environment == Environment::Inherited ? environ : none;
    const int error = ::posix_spawn(&m_pid, argv[0], &setup.m_actions, &setup.m_attr, argv.data(), env);
    if (error != 0) {
        fail(error, "posix_spawn");
    }
}

OwnedChild::OwnedChild(OwnedChild&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_reaped(std::exchange(other.m_reaped, true)),
      m_status(other.m_status), m_usage(other.m_usage)
{
}

OwnedChild::~OwnedChild()
{
    kill();
}

bool OwnedChild::reap()
{
    if (m_reaped) {
        return true;
    }
    int status = 0;
    pid_t pid = -1;
    do {
        pid = ::wait4(m_pid, &status, WNOHANG, &m_usage);
    } while (pid < 0 && errno == EINTR);
    if (pid == 0) {
        return false;
    }
    // A failed wait (no such child) counts as an end other than exit 0.
    m_status = pid == m_pid ? status : -1;
    m_reaped = true;
    return true;
}

bool OwnedChild::reapBy(Clock::time_point deadline)
{
    if (reap()) {
        return true;
    }
    // A pidfd turns readable when the child ends.
    const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    if (ended.get() >= 0 && awaitReadable(ended.get(), deadline) && reap()) {
        return true;
    }
    // Ended but not reapable yet (a tracer holds its zombie), or no pidfd
    // (an old kernel, or polling failed): the child is asked again after
    // growing pauses.
    for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, kLongestPause)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return reap();
        }
        std::this_thread::sleep_for(std::min(left, pause));
        if (reap()) {
            return true;
        }
    }
}

std::optional<int> OwnedChild::waitUntil(Clock::time_point deadline)
{
    leftOvers().reap();
    return reapBy(deadline) ? std::optional<int>(m_status) : std::nullopt;
}

pid_t OwnedChild::release()
{
    m_reaped = true;
    return m_pid;
}

void OwnedChild::kill()
{
    leftOvers().reap();
    if (m_reaped) {
        return;
    }
    ::kill(m_pid, SIGKILL);
    if (!reapBy(Clock::now() + kReapAfterKill)) {
        leftOvers().add(m_pid);
        m_reaped = true;
    }
}

} // namespace detail
} // namespace ozk
