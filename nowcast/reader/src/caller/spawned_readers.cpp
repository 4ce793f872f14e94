#include "caller/spawned_readers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace ozk {
namespace detail {

namespace {
using Reason = UnsafeReadError::Reason;
// Failed starts in a row after which the next start waits a pause, which
// grows from the first to the longest.
constexpr int kFailuresBeforePause = 3;
constexpr std::chrono::milliseconds kFirstPause{100};
constexpr std::chrono::milliseconds kLongestPause{5000};
} // namespace

SpawnedReaders::SpawnedReaders(std::string program, std::chrono::milliseconds deadline)
    : m_program(std::move(program)), m_deadline(deadline), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_wake.get() < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    m_launcher = std::thread([this] { run(); });
}

SpawnedReaders::~SpawnedReaders()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_launcher.join();
}

void SpawnedReaders::awaitFirstHost()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_current || m_firstEnded; });
    if (!m_current) {
        throw UnsafeReadError(Reason::SetUp, m_trouble);
    }
}

pid_t SpawnedReaders::pid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current ? m_current->pid : -1;
}

void SpawnedReaders::wake() const
{
    const std::uint64_t one = 1;
    if (::write(m_wake.get(), &one, sizeof one) < 0) {
        // The counter is full: the launcher has a wake-up waiting already.
    }
}

bool SpawnedReaders::usable(const Host& host) const
{
    return host.ready && !host.retired && host.readings < kReadingsPerHost;
}

void SpawnedReaders::retire(HostPtr host)
{
    host->retired = true;
    if (m_current == host) {
        m_current.reset();
    }
    if (m_starting == host) {
        m_starting.reset();
    }
    if (std::find(m_retired.begin(), m_retired.end(), host) == m_retired.end()) {
        m_retired.push_back(host);
    }
    wake();
}

SpawnedReaders::HostPtr SpawnedReaders::takeTurn(Clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_current && usable(*m_current) && !m_current->busy) {
            const HostPtr host = m_current;
            host->busy = true;
            if (++host->readings == kRenewAfterReadings) {
                wake();
            }
            return host;
        }
        // No host, none starting: the last starts failed, and the next waits.
        const bool failing = (!m_current || !usable(*m_current)) && !m_starting && !m_trouble.empty() &&
                             Clock::now() < m_retryAt;
        if (failing) {
            throw UnsafeReadError(Reason::SetUp, m_trouble);
        }
        if (m_changed.wait_until(lock, until) == std::cv_status::timeout && Clock::now() >= until) {
            throw UnsafeReadError(Reason::SetUp, m_program + ": no reader host ready in time");
        }
    }
}

void SpawnedReaders::endTurn(const HostPtr& host, bool lost)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (lost) {
        // Killed at once, so that the stream of a request it holds ends; the
        // launcher reaps it.
        ::kill(host->pid, SIGKILL);
        retire(host);
    } else if (host->retired) {
        wake();
    }
    host->busy = false;
    m_changed.notify_all();
}

void SpawnedReaders::renewAfter(pid_t host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current && m_current->pid == host) {
        retire(m_current);
    }
}

ReaderHost::Started SpawnedReaders::startChild(int childEnd, FrameReader& parentEnd,
                                               std::chrono::milliseconds deadline, const std::string&)
{
    UniqueFd end(childEnd);
    const auto until = Clock::now() + deadline;
    for (int attempt = 0;; ++attempt) {
        const HostPtr host = takeTurn(until);
        ErrorPipe errors = makeErrorPipe();
        const ChildAnswer answer = requestChild(host->link, end.get(), errors.write.get(), until);
        const bool refused = answer.kind == ChildAnswer::Kind::Refused;
        endTurn(host, refused || answer.kind == ChildAnswer::Kind::Lost);
        errors.write.reset();
        if (refused) {
            // Gone before it took the request: a new host takes it, once.
            if (attempt == 0) {
                continue;
            }
            throw UnsafeReadError(Reason::HostLost);
        }
        // Only the host (or the child it starts) holds this end now: when the
        // host goes without a child, the stream ends.
        end.reset();
        if (answer.kind == ChildAnswer::Kind::NotStarted) {
            throw UnsafeReadError(Reason::SetUp, std::string("reader not started: ") + std::strerror(answer.error));
        }
        Started started;
        if (answer.kind == ChildAnswer::Kind::Started) {
            started.pid = answer.child;
        } else if (std::optional<Started> lost = adoptLost(parentEnd, deadline)) {
            // A child it started all the same (even after the deadline).
            started = std::move(*lost);
        } else if (answer.ended && attempt == 0 && Clock::now() < until) {
            // It died with the request before it started a child: nothing of
            // the file was read. A new host takes it, on a new stream, once.
            SocketPair pair = makeSocketPair();
            if (::dup3(pair.parent.get(), parentEnd.fd(), O_CLOEXEC) < 0) {
                throw UnsafeReadError(Reason::HostLost);
            }
            end = std::move(pair.child);
            continue;
        } else {
            throw UnsafeReadError(Reason::HostLost);
        }
        started.host = host->pid;
        started.errors = std::move(errors.read);
        return started;
    }
}

void SpawnedReaders::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        // A new host starts before the one it replaces is killed.
        startIfNeeded(lock);
        reapRetired(lock);
        if (!m_stopping) {
            watch(lock);
        }
    }
    for (const HostPtr& host : {m_current, m_starting}) {
        if (host) {
            retire(host);
        }
    }
    // No reading runs any more: the owner is being destroyed.
    for (const HostPtr& host : m_retired) {
        host->busy = false;
    }
    reapRetired(lock);
}

void SpawnedReaders::startIfNeeded(std::unique_lock<std::mutex>& lock)
{
    const bool due = !m_current || m_current->readings >= kRenewAfterReadings;
    if (m_starting || !due || Clock::now() < m_retryAt) {
        return;
    }
    lock.unlock();
    std::optional<HostLink> link;
    std::string trouble;
    try {
        link.emplace(spawnHost(m_program));
    } catch (const UnsafeReadError& e) {
        trouble = e.detail();
    } catch (const std::exception& e) {
        trouble = m_program + ": " + e.what();
    }
    lock.lock();
    if (!link) {
        startFailed(trouble);
        return;
    }
    m_starting = std::make_shared<Host>();
    m_starting->pid = link->pid();
    m_starting->link = std::move(*link);
    m_startingUntil = Clock::now() + m_deadline;
}

void SpawnedReaders::startFailed(const std::string& trouble)
{
    if (m_starting) {
        retire(m_starting);
    }
    m_trouble = trouble;
    m_firstEnded = true;
    // A host lost as it started (killed, say) is started again at once;
    // after a few in a row, the starts pause longer and longer, and
    // readings fail at once meanwhile.
    const bool pause = ++m_failuresInRow >= kFailuresBeforePause;
    m_retryAt = Clock::now() + (pause ? m_pause : std::chrono::milliseconds(0));
    if (pause) {
        m_pause = std::min(m_pause * 2, kLongestPause);
    }
    m_changed.notify_all();
}

void SpawnedReaders::watch(std::unique_lock<std::mutex>& lock)
{
    // The host in use is watched for its end, the one starting for its word.
    const HostPtr current = m_current;
    const HostPtr starting = m_starting;
    pollfd fds[3] = {{m_wake.get(), POLLIN, 0}, {-1, 0, 0}, {-1, POLLIN, 0}};
    if (current) {
        fds[1].fd = current->link.control.get();
    }
    Clock::time_point until = Clock::time_point::max();
    if (starting) {
        fds[2].fd = starting->link.control.get();
        until = m_startingUntil;
    } else if (!m_trouble.empty()) {
        until = m_retryAt;
    }
    lock.unlock();
    int timeout = -1;
    if (until != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    if (::poll(fds, 3, timeout) > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        if (::read(m_wake.get(), &count, sizeof count) < 0) {
            // Drained already.
        }
    }
    const bool answered = starting && (fds[2].revents != 0 || Clock::now() >= until);
    std::string trouble;
    bool ended = false;
    if (answered) {
        trouble = readyTrouble(starting->link, until, &ended);
    }
    lock.lock();
    if (current && fds[1].revents != 0 && m_current == current) {
        // It ended while in use or idle: a new one is started.
        retire(current);
    }
    if (!answered || m_starting != starting) {
        return;
    }
    if (!trouble.empty()) {
        startFailed(m_program + ": " + trouble);
        return;
    }
    starting->ready = true;
    if (m_current) {
        retire(m_current);
    }
    m_current = starting;
    m_starting.reset();
    m_trouble.clear();
    m_firstEnded = true;
    m_failuresInRow = 0;
    m_pause = kFirstPause;
    m_changed.notify_all();
}

void SpawnedReaders::reapRetired(std::unique_lock<std::mutex>& lock)
{
    std::vector<HostPtr> idle;
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if ((*it)->busy) {
            ++it;
        } else {
            idle.push_back(std::move(*it));
            it = m_retired.erase(it);
        }
    }
    if (idle.empty()) {
        return;
    }
    lock.unlock();
    for (const HostPtr& host : idle) {
        host->link.control.reset();
        host->link.process.reset(); // killed and reaped
        relayErrors(host->pid, host->link.errors);
    }
    idle.clear();
    lock.lock();
}

} // namespace detail
} // namespace ozk
