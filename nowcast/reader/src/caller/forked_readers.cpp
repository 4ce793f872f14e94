#include "caller/forked_readers.h"

#include <ozk/reader_request.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ozk {
namespace detail {

namespace {
using Reason = UnsafeReadError::Reason;
const char* const kName = "forked reader host";
} // namespace

ForkedReaders::ForkedReaders(Body body, void (*warmUp)()) : m_body(body), m_warmUp(warmUp) { }

ForkedReaders::~ForkedReaders()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    drop();
    dropAhead();
}

void ForkedReaders::drop()
{
    const pid_t pid = m_host.pid();
    m_host.control.reset();
    m_host.process.reset(); // killed and reaped
    relayErrors(pid, m_host.errors);
    m_ready = false;
}

void ForkedReaders::launch()
{
    drop();
    if (m_childHandedOut) {
        throw UnsafeReadError(Reason::HostLost, "a forked host is not forked again once a file was read");
    }
    m_host = forkHost(m_body, m_warmUp);
}

void ForkedReaders::forkAhead()
{
    SocketPair pair = makeSocketPair();
    ErrorPipe errors = makeErrorPipe();
    const pid_t pid = forkOneThread(kName, errors.write.get());
    if (pid == 0) {
        std::_Exit(runReaderAhead(pair.child.get(), m_body, m_warmUp));
    }
    m_ahead.emplace(OwnedChild::Adopt(), pid);
    m_aheadEnd = std::move(pair.parent);
    m_aheadErrors = std::move(errors.read);
}

void ForkedReaders::dropAhead()
{
    const pid_t pid = m_ahead ? m_ahead->pid() : -1;
    m_aheadEnd.reset();
    m_ahead.reset(); // killed and reaped
    relayErrors(pid, m_aheadErrors);
    m_aheadKey.clear();
}

std::optional<ReaderHost::Started> ForkedReaders::takeAhead(FrameReader& parentEnd, const std::string& key)
{
    if (!m_ahead) {
        return std::nullopt;
    }
    OwnedChild child = std::move(*m_ahead);
    const UniqueFd end = std::move(m_aheadEnd);
    UniqueFd errors = std::move(m_aheadErrors);
    const std::string sent = std::move(m_aheadKey);
    dropAhead();
    // One that works on another file, or that ended before its file came, is
    // reaped; a host serves instead. One that has its file reads it, ended or
    // not: what it sent and how it ended tell how the reading went.
    const bool ended = sent.empty() && child.waitUntil(Clock::now());
    if ((!sent.empty() && sent != key) || ended || ::dup3(end.get(), parentEnd.fd(), O_CLOEXEC) < 0) {
        const pid_t pid = child.pid();
        child.kill();
        relayErrors(pid, errors);
        return std::nullopt;
    }
    Started started;
    started.pid = child.release();
    started.requestSent = !sent.empty();
    started.errors = std::move(errors);
    return started;
}

bool ForkedReaders::awaitReady(std::chrono::milliseconds deadline, bool unlessEnded)
{
    bool ended = false;
    const std::string trouble = readyTrouble(m_host, Clock::now() + deadline, &ended);
    if (!trouble.empty()) {
        drop();
        if (ended && unlessEnded) {
            return false;
        }
        throw UnsafeReadError(Reason::SetUp, std::string(kName) + ": " + trouble);
    }
    m_ready = true;
    return true;
}

pid_t ForkedReaders::pid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_host.pid();
}

bool ForkedReaders::sendAhead(const std::string& key, const std::string& request, int input,
                              std::chrono::steady_clock::time_point deadline,
                              const std::function<void(pid_t)>& prepare)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ahead || !m_aheadKey.empty()) {
        return false;
    }
    prepare(m_ahead->pid());
    if (!sendMessage(m_aheadEnd.get(), request, input, deadline)) {
        dropAhead();
        return false;
    }
    m_aheadKey = key;
    return true;
}

ReaderHost::Started ForkedReaders::startChild(int childEnd, FrameReader& parentEnd,
                                              std::chrono::milliseconds deadline, const std::string& key)
{
    UniqueFd end(childEnd);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::optional<Started> started = takeAhead(parentEnd, key)) {
        m_childHandedOut = true;
        return std::move(*started);
    }
    const auto until = Clock::now() + deadline;
    ErrorPipe errors = makeErrorPipe();
    ChildAnswer answer;
    for (int attempt = 0;; ++attempt) {
        // A host forked before (and not waited for) that ended before it
        // said it was ready is replaced, once, as one that ended while idle.
        if (m_host.control.get() >= 0 && !m_ready && !awaitReady(deadline, true)) {
            continue;
        }
        if (m_host.control.get() < 0) {
            launch();
            awaitReady(deadline);
        }
        answer = requestChild(m_host, end.get(), errors.write.get(), until);
        if (answer.kind != ChildAnswer::Kind::Refused) {
            break;
        }
        // The host ended while idle (or takes no request): a new one takes
        // the request, once.
        drop();
        if (attempt > 0) {
            throw UnsafeReadError(Reason::HostLost);
        }
    }
    // Only the host (or the child it starts) holds these ends now: when the
    // host goes without a child, the stream ends.
    end.reset();
    errors.write.reset();
    const pid_t host = m_host.pid();
    if (answer.kind == ChildAnswer::Kind::NotStarted) {
        throw UnsafeReadError(Reason::SetUp, std::string("reader not started: ") + std::strerror(answer.error));
    }
    Started started;
    if (answer.kind == ChildAnswer::Kind::Started) {
        started.pid = answer.child;
    } else {
        // The host died, hung, answered late or answered nonsense with the
        // request: it is killed and reaped, and a child it started all the
        // same (even after the deadline) still says hello.
        drop();
        std::optional<Started> lost = adoptLost(parentEnd, deadline);
        if (!lost) {
            throw UnsafeReadError(Reason::HostLost);
        }
        started = std::move(*lost);
    }
    m_childHandedOut = true;
    started.host = host;
    started.errors = std::move(errors.read);
    return started;
}

} // namespace detail
} // namespace ozk
