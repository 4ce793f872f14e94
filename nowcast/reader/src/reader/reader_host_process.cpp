// The reader host's own side: its loop, and the readers it forks.

#include <ozk/reader_host.h>

#include <ozk/huge_page_heap.h>
#include <ozk/reader_request.h>
#include <ozk/reader_sandbox.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ozk {

namespace {

// A reader's heap grows by this much at once (pages never touched take no
// memory), and every block it allocates, the chunks of a NetCDF-4 variable
// and their inflated copies among them, comes from it.
constexpr std::size_t kReaderHeapStep = std::size_t(512) << 20;
constexpr std::size_t kReaderBlocksFromHeap = std::size_t(1) << 30;

// A child of this process's parent, as fork makes it otherwise: its end is
// reported to, and it is reaped by, the host's caller. 0 in the child.
pid_t cloneAsSibling()
{
    return static_cast<pid_t>(::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// The heap grows in huge pages left untouched (unless it did before), which
// a reader reuses for chunk after chunk.
void growReaderHeap()
{
    growHeapInHugePages(kReaderHeapStep, kReaderBlocksFromHeap);
}

// The caller of this host: the process that made its control socket.
pid_t g_caller = -1;

// The process that made the socket `control`; -1 when it cannot be told.
pid_t makerOf(int control)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(control, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : -1;
}

// This process ends with the thread of the caller that started it (its
// parent, or its parent's, for a child made with CLONE_PARENT); false when
// the caller is gone already.
bool endWithCaller()
{
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == g_caller;
}

// The exchange socket becomes this process's standard input and output,
// `errors` (unless -1) its standard error, every other descriptor is
// closed, signals are as a fresh program has them.
void takeExchange(int exchange, int errors)
{
    if (::dup2(exchange, STDIN_FILENO) < 0 || ::dup2(exchange, STDOUT_FILENO) < 0 ||
        (errors >= 0 && ::dup2(errors, STDERR_FILENO) < 0) || ::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        std::_Exit(3);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXCPU, SIG_DFL);
}

// The reader's hello, and the body.
[[noreturn]] void serveAsReader(ReaderHost::Body body)
{
    if (!FrameWriter(STDOUT_FILENO).hello(::getpid())) {
        std::_Exit(1);
    }
    int status = 1;
    try {
        status = body();
    } catch (...) {
        status = 1;
    }
    std::_Exit(status);
}

// Starts the child of one request; the host keeps no part of it. The
// child's pid, or minus the error number when none was started. The host
// runs one thread, and its sandbox starts no other.
int startReader(int exchange, int errors, ReaderHost::Body body)
{
    const pid_t pid = cloneAsSibling();
    if (pid == 0) {
        if (!endWithCaller()) {
            std::_Exit(3);
        }
        takeExchange(exchange, errors);
        serveAsReader(body);
    }
    return pid > 0 ? pid : -errno;
}

} // namespace

int runReaderAhead(int exchange, ReaderHost::Body body, void (*warmUp)())
{
    takeExchange(exchange, -1);
    if (warmUp != nullptr) {
        warmUp();
    }
    growReaderHeap();
    serveAsReader(body);
}

int runReaderHost(int control, ReaderHost::Body body, void (*warmUp)())
{
    g_caller = makerOf(control);
    if (!endWithCaller()) {
        return 0; // the caller is gone
    }
    if (warmUp != nullptr) {
        warmUp();
    }
    // The host's own free memory goes back, so that a reader neither copies
    // nor clears pages of it.
    ::malloc_trim(0);
    growReaderHeap();
    try {
        const std::size_t threads = threadsOfThisProcess();
        if (threads != 1) {
            throw std::runtime_error("reader host: " + std::to_string(threads) + " threads run in it");
        }
        // Made here, before the host's own filter, for its readers.
        prepareReaderSandbox();
        enterReaderHostSandbox();
    } catch (const std::exception& e) {
        std::fputs((std::string(e.what()) + "\n").c_str(), stderr);
        return 1;
    }
    const std::uint32_t ready = kFrameMagic;
    if (::send(control, &ready, sizeof ready, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ready)) {
        return 1;
    }
    for (;;) {
        int exchange = -1;
        int errors = -1;
        if (!awaitGo(control, &exchange, &errors)) {
            return 0; // the caller is gone
        }
        if (exchange >= 0) {
            const std::int32_t answer = startReader(exchange, errors, body);
            ::close(exchange);
            if (errors >= 0) {
                ::close(errors);
            }
            if (::send(control, &answer, sizeof answer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer)) {
                return 0; // the caller is gone
            }
        }
    }
}

std::size_t threadsOfThisProcess()
{
    // The directory of a process's threads has two links more than threads.
    struct stat info;
    if (::stat("/proc/self/task", &info) != 0 || info.st_nlink < 3) {
        throw std::runtime_error("cannot count the threads of this process: /proc/self/task unreadable");
    }
    return static_cast<std::size_t>(info.st_nlink - 2);
}

} // namespace ozk
