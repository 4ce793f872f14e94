#include "caller/owned_child.h"

#include <ozk/fd_io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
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

} // namespace

bool isUnreapedChild(pid_t pid)
{
    siginfo_t info{};
    return pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

OwnedChild::OwnedChild(const std::string& program, const std::vector<std::string>& args, int stdio)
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
    // Descriptors of this process that are not close-on-exec (sockets of
    // other connections) stay out of the child.
    setUp(posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    const int error = ::posix_spawn(&m_pid, argv[0], &setup.m_actions, &setup.m_attr, argv.data(), environ);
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

bool OwnedChild::reap(bool block)
{
    if (m_reaped) {
        return true;
    }
    int status = 0;
    pid_t pid = -1;
    do {
        pid = ::wait4(m_pid, &status, block ? 0 : WNOHANG, &m_usage);
    } while (pid < 0 && errno == EINTR);
    if (pid == 0) {
        return false;
    }
    // A failed wait (no such child) counts as an end other than exit 0.
    m_status = pid == m_pid ? status : -1;
    m_reaped = true;
    return true;
}

int OwnedChild::wait()
{
    reap(true);
    return m_status;
}

std::optional<int> OwnedChild::waitUntil(Clock::time_point deadline)
{
    if (reap(false)) {
        return m_status;
    }
    // A pidfd turns readable when the child ends; without one (an old
    // kernel) the child is asked again every few milliseconds.
    const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return reap(false) ? std::optional<int>(m_status) : std::nullopt;
        }
        const int timeout = static_cast<int>(std::min<long long>(left.count(), ended.get() >= 0 ? 60000 : 5));
        pollfd p{ended.get(), POLLIN, 0};
        if (::poll(&p, ended.get() >= 0 ? 1 : 0, timeout) < 0 && errno != EINTR) {
            return reap(false) ? std::optional<int>(m_status) : std::nullopt;
        }
        if (reap(false)) {
            return m_status;
        }
    }
}

pid_t OwnedChild::release()
{
    m_reaped = true;
    return m_pid;
}

void OwnedChild::kill()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
}

} // namespace detail
} // namespace ozk
