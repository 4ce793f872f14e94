#include "caller/host_link.h"

#include <ozk/reader_request.h>
#include <ozk/reader_sandbox.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace ozk {
namespace detail {

namespace {

using Reason = UnsafeReadError::Reason;

// Waits until `deadline` for a word of the host: the word, or none when
// the host did not answer, sent something else or, with *ended set, closed
// its end or was gone.
std::optional<std::int32_t> awaitWord(int control, Clock::time_point deadline, bool* ended)
{
    *ended = false;
    if (!awaitReadable(control, deadline)) {
        return std::nullopt;
    }
    std::int32_t word = 0;
    ssize_t n = -1;
    do {
        n = ::recv(control, &word, sizeof word, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A host that died with a request unread resets the connection.
    *ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    return n == static_cast<ssize_t>(sizeof word) ? std::optional<std::int32_t>(word) : std::nullopt;
}

// Why a host that never said it was ready failed.
std::string endOf(OwnedChild& host, Clock::time_point deadline)
{
    const std::optional<int> status = host.waitUntil(deadline);
    if (!status) {
        return "no answer in time";
    }
    if (WIFEXITED(*status)) {
        return "ended with status " + std::to_string(WEXITSTATUS(*status));
    }
    if (WIFSIGNALED(*status)) {
        return "ended by signal " + std::to_string(WTERMSIG(*status));
    }
    return "ended";
}

} // namespace

ErrorPipe makeErrorPipe()
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return ErrorPipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

HostLink spawnHost(const std::string& program)
{
    SocketPair pair = makeSocketPair(SOCK_SEQPACKET);
    ErrorPipe errors = makeErrorPipe();
    HostLink host;
    try {
        host.process.emplace(program, std::vector<std::string>(), pair.child.get(), errors.write.get(),
                             OwnedChild::Environment::Empty);
    } catch (const std::system_error& e) {
        throw UnsafeReadError(Reason::SetUp, program + ": " + e.what());
    }
    host.control = std::move(pair.parent);
    host.errors = std::move(errors.read);
    return host;
}

pid_t forkOneThread(const std::string& what, int errors)
{
    const std::size_t threads = threadsOfThisProcess();
    if (threads != 1) {
        throw std::runtime_error("cannot fork a reader host: " + std::to_string(threads) +
                                 " threads run in this process");
    }
    // The readers' filter, made once, here unless the caller made it before:
    // every host and reader forked from now on inherits it.
    prepareReaderSandbox();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw UnsafeReadError(Reason::SetUp, what + ": fork: " + std::strerror(errno));
    }
    if (pid == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent ||
                     ::dup2(errors, STDERR_FILENO) < 0)) {
        std::_Exit(3);
    }
    return pid;
}

HostLink forkHost(ReaderHost::Body body, void (*warmUp)())
{
    SocketPair pair = makeSocketPair(SOCK_SEQPACKET);
    ErrorPipe errors = makeErrorPipe();
    const pid_t pid = forkOneThread("forked reader host", errors.write.get());
    if (pid == 0) {
        // As a spawned host: its control socket on standard input and
        // output, nothing else of the caller's.
        const int fd = pair.child.get();
        if (::dup2(fd, STDIN_FILENO) < 0 || ::dup2(fd, STDOUT_FILENO) < 0 ||
            ::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
            std::_Exit(3);
        }
        std::_Exit(runReaderHost(STDIN_FILENO, body, warmUp));
    }
    HostLink host;
    host.process.emplace(OwnedChild::Adopt(), pid);
    host.control = std::move(pair.parent);
    host.errors = std::move(errors.read);
    return host;
}

std::string readyTrouble(HostLink& host, Clock::time_point deadline, bool* ended)
{
    const std::optional<std::int32_t> word = awaitWord(host.control.get(), deadline, ended);
    if (*ended) {
        return endOf(*host.process, deadline);
    }
    if (!word) {
        return Clock::now() >= deadline ? "no answer in time" : "not a reader host";
    }
    return static_cast<std::uint32_t>(*word) == kFrameMagic ? std::string() : "not a reader host";
}

ChildAnswer requestChild(HostLink& host, int childEnd, int errors, Clock::time_point until)
{
    ChildAnswer answer;
    if (!sendGo(host.control.get(), Passed(childEnd, errors), until)) {
        answer.kind = ChildAnswer::Kind::Refused;
        return answer;
    }
    const std::optional<std::int32_t> word = awaitWord(host.control.get(), until, &answer.ended);
    if (word && *word <= 0) {
        // Minus an error number; a host sends nothing lower.
        answer.kind = ChildAnswer::Kind::NotStarted;
        answer.error = *word < -4095 ? EPROTO : -*word;
    } else if (word && isUnreapedChild(*word)) {
        answer.kind = ChildAnswer::Kind::Started;
        answer.child = *word;
    }
    return answer;
}

std::optional<ReaderHost::Started> adoptLost(FrameReader& parentEnd, std::chrono::milliseconds deadline)
{
    parentEnd.setDeadline(Clock::now() + deadline);
    try {
        const ReaderHello hello = parentEnd.hello();
        if (isUnreapedChild(hello.pid)) {
            ReaderHost::Started started;
            started.pid = hello.pid;
            started.hello = hello;
            return started;
        }
    } catch (const FrameError&) {
    }
    return std::nullopt;
}

} // namespace detail
} // namespace ozk
