#include <ozk/reader_host.h>

#include <ozk/fd_io.h>
#include <ozk/reader_request.h>
#include <ozk/reader_sandbox.h>

#include "caller/owned_child.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {

using Reason = UnsafeReadError::Reason;

namespace {

using detail::OwnedChild;
using detail::UniqueFd;

// Where the forked host keeps its control socket.
constexpr int kForkedHostControl = 3;

std::string errorText(int error)
{
    return std::strerror(error);
}

// Waits until `deadline` for a word of the host: the word, or none when
// the host did not answer, sent something else or, with *ended set, closed
// its end.
std::optional<std::int32_t> awaitWord(int control, OwnedChild::Clock::time_point deadline, bool* ended = nullptr)
{
    if (!detail::awaitReadable(control, deadline)) {
        return std::nullopt;
    }
    std::int32_t word = 0;
    ssize_t n = -1;
    do {
        n = ::recv(control, &word, sizeof word, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (ended != nullptr) {
        *ended = n == 0;
    }
    return n == static_cast<ssize_t>(sizeof word) ? std::optional<std::int32_t>(word) : std::nullopt;
}

// Why a host that never said it was ready failed.
std::string endOf(OwnedChild& host, OwnedChild::Clock::time_point deadline)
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

// Waits for the word of a host that it is ready; empty, or what went wrong
// (with *ended set when the host closed its end first).
std::string readyWord(OwnedChild& host, int control, OwnedChild::Clock::time_point deadline, bool* ended)
{
    const std::optional<std::int32_t> word = awaitWord(control, deadline, ended);
    if (*ended) {
        return endOf(host, deadline);
    }
    if (!word) {
        return OwnedChild::Clock::now() >= deadline ? "no answer in time" : "not a reader host";
    }
    return static_cast<std::uint32_t>(*word) == kFrameMagic ? std::string() : "not a reader host";
}

// Forks this process, which must run one thread only (std::runtime_error
// otherwise, and when the readers' sandbox cannot be made); UnsafeReadError
// (SetUp, naming `what`) when the fork fails. 0 in the child.
pid_t forkOneThread(const std::string& what)
{
    const std::size_t threads = threadsOfThisProcess();
    if (threads != 1) {
        throw std::runtime_error("cannot fork a reader host: " + std::to_string(threads) +
                                 " threads run in this process");
    }
    // The readers' filter, made once, here unless the caller made it before:
    // every host and reader forked from now on inherits it.
    prepareReaderSandbox();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw UnsafeReadError(Reason::SetUp, what + ": fork: " + errorText(errno));
    }
    return pid;
}

} // namespace

struct ReaderHost::Launch {
    std::string program; // spawned when set, forked otherwise
    Body body = nullptr;
    void (*warmUp)() = nullptr;

    std::string name() const { return program.empty() ? std::string("forked reader host") : program; }
};

struct ReaderHost::State {
    Launch how;
    std::mutex mutex;
    std::optional<OwnedChild> process;
    UniqueFd control;
    bool ready = false;
    // A child forked ahead, waiting for its file on the other end of `aheadEnd`.
    std::optional<OwnedChild> ahead;
    UniqueFd aheadEnd;
    std::string aheadKey; // the reading it was sent
    // A child was handed out: the caller may hold what it read, which a
    // fork of the caller would hold too. A forked host is not forked again.
    bool childHandedOut = false;

    // Forks a child ahead.
    void forkAhead();
    // The child forked ahead, its end put in the place of `parentEnd`; none
    // when there is none, it ended before it was sent a reading, or it was
    // sent another reading than `key`.
    std::optional<Started> takeAhead(FrameReader& parentEnd, const std::string& key);
    void dropAhead()
    {
        aheadEnd.reset();
        ahead.reset(); // killed and reaped
        aheadKey.clear();
    }
    // The child that a host lost with a request started all the same: its
    // hello on `parentEnd` within `deadline`; none when the stream ended
    // first (no child holds the other end), or in time.
    std::optional<Started> adoptLost(FrameReader& parentEnd, std::chrono::milliseconds deadline);

    // Starts a host; it says it is ready later.
    void launch();
    // Waits for a host launched to say it is ready. Throws UnsafeReadError
    // (SetUp) when it does not; with `unlessEnded`, a host that ended first
    // is dropped instead (false).
    bool awaitReady(std::chrono::milliseconds deadline, bool unlessEnded = false);
    void start(std::chrono::milliseconds deadline)
    {
        launch();
        awaitReady(deadline);
    }
    void drop()
    {
        control.reset();
        process.reset(); // killed and reaped
        ready = false;
    }
};

void ReaderHost::State::launch()
{
    drop();
    if (how.program.empty() && childHandedOut) {
        throw UnsafeReadError(Reason::HostLost, "a forked host is not forked again once a file was read");
    }
    detail::SocketPair pair = detail::makeSocketPair(SOCK_SEQPACKET);
    if (!how.program.empty()) {
        try {
            process.emplace(how.program, std::vector<std::string>(), pair.child.get());
        } catch (const std::system_error& e) {
            throw UnsafeReadError(Reason::SetUp, how.name() + ": " + e.what());
        }
    } else {
        const pid_t pid = forkOneThread(how.name());
        if (pid == 0) {
            const int fd = pair.child.get();
            if ((fd != kForkedHostControl && ::dup2(fd, kForkedHostControl) < 0) ||
                ::close_range(kForkedHostControl + 1, ~0U, 0) != 0) {
                std::_Exit(3);
            }
            std::_Exit(runReaderHost(kForkedHostControl, how.body, how.warmUp));
        }
        process.emplace(OwnedChild::Adopt(), pid);
    }
    control = std::move(pair.parent);
}

void ReaderHost::State::forkAhead()
{
    detail::SocketPair pair = detail::makeSocketPair();
    const pid_t pid = forkOneThread(how.name());
    if (pid == 0) {
        std::_Exit(runReaderAhead(pair.child.get(), how.body, how.warmUp));
    }
    ahead.emplace(OwnedChild::Adopt(), pid);
    aheadEnd = std::move(pair.parent);
}

std::optional<ReaderHost::Started> ReaderHost::State::takeAhead(FrameReader& parentEnd, const std::string& key)
{
    if (!ahead) {
        return std::nullopt;
    }
    OwnedChild child = std::move(*ahead);
    const UniqueFd end = std::move(aheadEnd);
    const std::string sent = std::move(aheadKey);
    dropAhead();
    // One that works on another file, or that ended before its file came, is
    // reaped; a host serves instead. One that has its file reads it, ended or
    // not: what it sent and how it ended tell how the reading went.
    const bool ended = sent.empty() && child.waitUntil(OwnedChild::Clock::now());
    if ((!sent.empty() && sent != key) || ended || ::dup3(end.get(), parentEnd.fd(), O_CLOEXEC) < 0) {
        return std::nullopt;
    }
    return Started{child.release(), std::nullopt, !sent.empty()};
}

std::optional<ReaderHost::Started> ReaderHost::State::adoptLost(FrameReader& parentEnd,
                                                                std::chrono::milliseconds deadline)
{
    parentEnd.setDeadline(Clock::now() + deadline);
    try {
        const ReaderHello hello = parentEnd.hello();
        if (detail::isUnreapedChild(hello.pid)) {
            return Started{hello.pid, hello};
        }
    } catch (const FrameError&) {
    }
    return std::nullopt;
}

bool ReaderHost::State::awaitReady(std::chrono::milliseconds deadline, bool unlessEnded)
{
    bool ended = false;
    const std::string trouble = readyWord(*process, control.get(), OwnedChild::Clock::now() + deadline, &ended);
    if (!trouble.empty()) {
        drop();
        if (ended && unlessEnded) {
            return false;
        }
        throw UnsafeReadError(Reason::SetUp, how.name() + ": " + trouble);
    }
    ready = true;
    return true;
}

ReaderHost::ReaderHost(std::unique_ptr<State> state) : m_state(std::move(state)) { }

ReaderHost::~ReaderHost()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->drop();
    m_state->dropAhead();
}

std::unique_ptr<ReaderHost> ReaderHost::spawn(const std::string& program, std::chrono::milliseconds deadline)
{
    auto state = std::make_unique<State>();
    state->how.program = program;
    state->start(deadline);
    return std::unique_ptr<ReaderHost>(new ReaderHost(std::move(state)));
}

std::unique_ptr<ReaderHost> ReaderHost::fork(Body body, void (*warmUp)())
{
    auto state = std::make_unique<State>();
    state->how.body = body;
    state->how.warmUp = warmUp;
    // Its readiness is waited for with the first child: the caller goes
    // on meanwhile.
    state->launch();
    return std::unique_ptr<ReaderHost>(new ReaderHost(std::move(state)));
}

std::unique_ptr<ReaderHost> ReaderHost::forkFor(std::size_t files, Body body, void (*warmUp)())
{
    auto state = std::make_unique<State>();
    state->how.body = body;
    state->how.warmUp = warmUp;
    if (files > 0) {
        state->forkAhead();
    }
    if (files > 1) {
        state->launch();
    }
    return std::unique_ptr<ReaderHost>(new ReaderHost(std::move(state)));
}

bool ReaderHost::sendAhead(const std::string& key, const std::string& request, int input,
                           std::chrono::steady_clock::time_point deadline,
                           const std::function<void(pid_t)>& prepare)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.ahead || !s.aheadKey.empty()) {
        return false;
    }
    prepare(s.ahead->pid());
    if (!sendMessage(s.aheadEnd.get(), request, input, deadline)) {
        s.dropAhead();
        return false;
    }
    s.aheadKey = key;
    return true;
}

void ReaderHost::renewAfter(const Started& started, std::chrono::milliseconds deadline)
{
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.how.program.empty() || !s.process || s.process->pid() != started.host) {
        return;
    }
    s.drop();
    try {
        s.start(deadline);
    } catch (const UnsafeReadError&) {
        // Started with the next child instead.
    }
}

pid_t ReaderHost::pid() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->process ? m_state->process->pid() : -1;
}

ReaderHost::Started ReaderHost::startChild(int childEnd, FrameReader& parentEnd, std::chrono::milliseconds deadline,
                                           const std::string& key)
{
    UniqueFd end(childEnd);
    State& s = *m_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (std::optional<Started> started = s.takeAhead(parentEnd, key)) {
        s.childHandedOut = true;
        return *started;
    }
    const auto until = Clock::now() + deadline;
    for (int attempt = 0;; ++attempt) {
        // A host forked before (and not waited for) that ended before it
        // said it was ready is replaced, once, as one that ended while idle.
        if (s.control.get() >= 0 && !s.ready && !s.awaitReady(deadline, true)) {
            continue;
        }
        if (s.control.get() < 0) {
            s.start(deadline);
        }
        if (sendGo(s.control.get(), end.get(), until)) {
            break;
        }
        // The host ended while idle (or takes no request): a new one takes
        // the request, once.
        s.drop();
        if (attempt > 0) {
            throw UnsafeReadError(Reason::HostLost);
        }
    }
    // Only the host (or the child it starts) holds that end now: when the
    // host goes without a child, the stream ends.
    end.reset();
    const pid_t host = s.process->pid();
    const std::optional<std::int32_t> answer = awaitWord(s.control.get(), until);
    if (answer && *answer <= 0) {
        // Minus an error number; a host sends nothing lower.
        const int error = *answer < -4095 ? EPROTO : -*answer;
        throw UnsafeReadError(Reason::SetUp, "reader not started: " + errorText(error));
    }
    if (answer && detail::isUnreapedChild(*answer)) {
        s.childHandedOut = true;
        return Started{*answer, std::nullopt, false, host};
    }
    // The host died, hung, answered late or answered nonsense with the
    // request: it is killed and reaped, and a child it started all the same
    // (even after the deadline) still says hello.
    s.drop();
    std::optional<Started> lost = s.adoptLost(parentEnd, deadline);
    if (!lost) {
        throw UnsafeReadError(Reason::HostLost);
    }
    s.childHandedOut = true;
    lost->host = host;
    return *lost;
}

} // namespace ozk
