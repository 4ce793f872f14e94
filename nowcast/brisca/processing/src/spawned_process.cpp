/*
 * Starts a child program on a given descriptor and ties its life to an object. A caller makes a
 * socket pair, passes one end to the constructor as the child's standard input and output, and
 * talks over the other. Both wait and kill end in reaping, recorded in m_reaped, so the destructor
 * can call kill in either case.
 */
#include "spawned_process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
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

// posix_spawn's attribute and file-action objects, destroyed on scope exit.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawnattr_init(&m_attr);
        posix_spawn_file_actions_init(&m_actions);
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

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and leave the object empty.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void UniqueFd::reset()
{
    if (m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
    }
}

SocketPair makeSocketPair()
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        fail(errno, "socketpair");
    }
    return SocketPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

SpawnedProcess::SpawnedProcess(const std::string& program, const std::vector<std::string>& args, int stdio)
{
    // The strings are all stored before any pointer is taken, since growth of the vector could
    // move them. Program "r" with arguments "a" and "b" gives r, a, b, null.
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
    posix_spawnattr_setsigmask(&setup.m_attr, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXCPU);
    posix_spawnattr_setsigdefault(&setup.m_attr, &signals);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    posix_spawnattr_setflags(&setup.m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The copies made by dup2 are not close-on-exec, so they survive the exec even if `stdio`
    // itself does not. They must come before the closing of higher descriptors, which may include
    // `stdio`.
    posix_spawn_file_actions_adddup2(&setup.m_actions, stdio, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.m_actions, stdio, STDOUT_FILENO);
    // Descriptors of this process that are not close-on-exec (sockets of
    // other connections) stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, STDERR_FILENO + 1);

    const int error = ::posix_spawn(&m_pid, argv[0], &setup.m_actions, &setup.m_attr, argv.data(), environ);
    // posix_spawn returns its error instead of setting errno. Throwing from the constructor also
    // means the destructor does not run, so kill cannot signal process -1, which stands for every
    // process it may reach.
    if (error != 0) {
        fail(error, "posix_spawn");
    }
}

SpawnedProcess::~SpawnedProcess()
{
    kill();
}

int SpawnedProcess::wait()
{
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1; // not an exit with status 0
            break;
        }
    }
    // Set even when waitpid failed, so that a later kill does not signal a process number that may
    // by then belong to another process.
    m_reaped = true;
    return status;
}

void SpawnedProcess::kill()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

} // namespace detail
} // namespace ozk
