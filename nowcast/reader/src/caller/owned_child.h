#pragma once
// A child process, reaped with its owner.

#include <chrono>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace ozk {
namespace detail {

// A failure of posix_spawn's attribute or file-action calls, before any
// child exists.
class SpawnSetupError : public std::system_error {
public:
    using std::system_error::system_error;
};

// True when `pid` is a child of this process that has not been reaped yet
// (running or ended).
bool isUnreapedChild(pid_t pid);

// A child process of this one. A child not yet reaped is killed and reaped
// on destruction, so none is left behind as a zombie. No call waits on the
// child without a bound: one that cannot be reaped a few seconds after it
// was killed is reaped by a later kill() or waitUntil() of any OwnedChild.
class OwnedChild {
public:
    enum class Environment { Inherited, Empty };
    // Starts `program` with posix_spawn, its standard input and output the
    // descriptor `stdio`, its standard error `errors` (-1: shared with this
    // process), every other descriptor closed, with this process's
    // environment or none. Throws SpawnSetupError when the spawn could not
    // be prepared, and std::system_error when posix_spawn failed.
    OwnedChild(const std::string& program, const std::vector<std::string>& args, int stdio, int errors = -1,
               Environment environment = Environment::Inherited);
    // Takes charge of `pid`, which must be an unreaped child of this process.
    struct Adopt { };
    OwnedChild(Adopt, pid_t pid) : m_pid(pid) { }
    OwnedChild(OwnedChild&& other) noexcept;
    OwnedChild& operator=(OwnedChild&&) = delete;
    OwnedChild(const OwnedChild&) = delete;
    OwnedChild& operator=(const OwnedChild&) = delete;
    ~OwnedChild();

    using Clock = std::chrono::steady_clock;
    // How long kill() waits for the killed child to be reaped: a killed
    // process with gigabytes of memory takes a while to free them on a
    // loaded machine.
    static constexpr std::chrono::seconds kReapAfterKill{10};

    pid_t pid() const { return m_pid; }
    // Waits for the child's end until `deadline`; its wait status, or none
    // while it still runs or cannot be reaped yet.
    std::optional<int> waitUntil(Clock::time_point deadline);
    // Ends the child at once and reaps it. One not reaped within
    // kReapAfterKill (its zombie held by a tracer, or in an uninterruptible
    // sleep) is given up, its status -1, and left to later calls to reap.
    void kill();
    // Gives up charge of the child, which is left running; its pid.
    pid_t release();
    // What the reaped child used.
    const rusage& usage() const { return m_usage; }

private:
    // Reaps the child if it has ended.
    bool reap();
    // Reaps the child once it ends, until `deadline`; whether it was reaped.
    bool reapBy(Clock::time_point deadline);

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
    rusage m_usage{};
};

} // namespace detail
} // namespace ozk
