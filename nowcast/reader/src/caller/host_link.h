#pragma once
// The caller's side of one reader host process: the process, its control
// socket and its standard error, and the request for one child.

#include <ozk/fd_io.h>
#include <ozk/reader_host.h>

#include "caller/owned_child.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ozk {
namespace detail {

using Clock = std::chrono::steady_clock;

struct HostLink {
    std::optional<OwnedChild> process;
    UniqueFd control;
    UniqueFd errors; // the reading end of its standard error

    HostLink() = default;
    HostLink(HostLink&& other) noexcept = default;
    // A process held before is killed and reaped.
    HostLink& operator=(HostLink&& other) noexcept
    {
        control = std::move(other.control);
        errors = std::move(other.errors);
        process.reset();
        if (other.process) {
            process.emplace(std::move(*other.process));
            other.process.reset();
        }
        return *this;
    }
    pid_t pid() const { return process ? process->pid() : -1; }
};

// The pipe a reader or host writes its standard error into: both ends
// non-blocking (a full pipe fails the writer's write instead of stopping
// it), close-on-exec.
struct ErrorPipe {
    UniqueFd read;
    UniqueFd write;
};
ErrorPipe makeErrorPipe();

// `program` started as a host, with an empty environment. Throws
// UnsafeReadError (SetUp, "program: cause") when it cannot be started.
HostLink spawnHost(const std::string& program);

// Forks this process, which must run one thread only (std::runtime_error
// otherwise, and when the readers' sandbox cannot be made), after the
// readers' filter was made; UnsafeReadError (SetUp, naming `what`) when the
// fork fails. In the child, the parent death signal is set (the child ends
// at once if this process is gone already) and standard error is `errors`.
// 0 in the child.
pid_t forkOneThread(const std::string& what, int errors);

// A fork of this process as a host running `body` after `warmUp`.
HostLink forkHost(ReaderHost::Body body, void (*warmUp)());

// Waits until `deadline` for the host's word that it is ready: empty, or
// what went wrong ("no answer in time", "not a reader host", "ended with
// status 1"), with *ended set when the host closed its end first.
std::string readyTrouble(HostLink& host, Clock::time_point deadline, bool* ended);

// What came of a request for a child.
struct ChildAnswer {
    enum class Kind {
        Started,    // child: the pid of an unreaped child of this process
        NotStarted, // the host could not start one: error
        Refused,    // the request was not sent: the host is gone (or full)
        Lost,       // the host died (ended), or did not answer in time, with it
    };
    Kind kind = Kind::Lost;
    pid_t child = -1;
    int error = 0;
    bool ended = false;
};

// Sends the host a request for a child on `childEnd` with standard error
// `errors` and waits for its answer, all by `until`.
ChildAnswer requestChild(HostLink& host, int childEnd, int errors, Clock::time_point until);

// The child that a host lost with a request started all the same: its hello
// on `parentEnd` within `deadline`; none when the stream ended first (no
// child holds the other end), or in time.
std::optional<ReaderHost::Started> adoptLost(FrameReader& parentEnd, std::chrono::milliseconds deadline);

} // namespace detail
} // namespace ozk
