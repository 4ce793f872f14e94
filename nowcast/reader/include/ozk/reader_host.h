#pragma once
// Reader hosts: single-threaded processes that start a fresh reader child
// for each file with a fork of themselves (no exec: the libraries are loaded
// and started once, in the host). A host never opens a caller's file; each
// child holds nothing of another file and ends when its file is done. The
// children are made children of the host's caller (CLONE_PARENT), which
// limits, waits for, kills and reaps them itself.
//
//   #include <ozk/reader_host.h>         (target ozk_reader)
//
// A host talks with its caller on a sequenced-packet socket, its standard
// input and output: it sends the u32 kFrameMagic when it is ready; each
// request is a go (ozk/reader_request.h) carrying one end of a stream socket
// pair and the writing end of the child's standard error, and the host
// answers with the i32 pid of the child it started for it (<= 0: none, -pid
// the error number). The child takes that end as its standard input and
// output, sends its hello (ozk/raster_frames.h) and runs the host's body.
//
// Nothing of the caller's but its exchange reaches a host or a reader: the
// standard error of each is a pipe of its own, which the caller drains (what
// comes through is capped, escaped and handed to the standard-error handler,
// or dropped); a spawned host starts with an empty environment. Hosts and
// readers end with the thread of the caller that started the host (a parent
// death signal): spawned hosts are started by a thread of the ReaderHost's
// own, which lives as long as it does.

#include <ozk/fd_io.h>
#include <ozk/raster_frames.h>
#include <ozk/sanitizer_build.h>
#include <ozk/unsafe_read_error.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace ozk {

class ReaderHost {
public:
    // The work of one child, its exchange socket on standard input and
    // output; its exit status.
    using Body = int (*)();
    using Clock = std::chrono::steady_clock;
    // Receives what a host or reader wrote on its standard error: the
    // writer's pid and the text, escaped (ozk/escaped_text.h) and capped.
    using ErrorHandler = std::function<void(pid_t writer, const std::string& text)>;

    // A spawned host serves this many readings, then a new one takes over.
    static constexpr std::size_t kReadingsPerHost = 64;
    // The new one is started once this many were served, beside the old.
    static constexpr std::size_t kRenewAfterReadings = 48;
    // The most of one reader's (or host's) standard error that is kept
    // (more in the sanitizer build, whose runtime's reports are long).
    static constexpr std::size_t kMaxErrorText = kAddressSanitizer ? 65536 : 4096;

    // The program `program` (brisca_reader) as the host, started with
    // posix_spawn by a thread of the ReaderHost's own, for any caller:
    // threads or none. A host that ends, or whose readers ended badly
    // (renewAfter), or that served kReadingsPerHost readings, is replaced by
    // that thread, off the readings' way; each start is waited for within
    // `deadline`. Throws UnsafeReadError (SetUp, naming the program and the
    // cause) when the first host does not start or does not say it is ready
    // within `deadline`.
    static std::unique_ptr<ReaderHost> spawn(const std::string& program, std::chrono::milliseconds deadline);
    // A fork of this process as the host, whose children run `body` after
    // `warmUp` (none: nothing) ran once in the host. Only for a process
    // that runs one thread: throws std::runtime_error naming the count of
    // threads otherwise, or the cause when the readers' sandbox cannot be
    // made (it is made here, before the fork), and UnsafeReadError (SetUp)
    // when the fork fails.
    // Returns at once: the host's word that it is ready is waited for with
    // the first child.
    static std::unique_ptr<ReaderHost> fork(Body body, void (*warmUp)() = nullptr);
    // For a caller that will ask for `files` children, with the guard of
    // fork: the first child is forked from this process at once, runs
    // `warmUp` and waits for its file while the caller goes on; a host for
    // the others, as fork makes it, is forked only when there are others.
    static std::unique_ptr<ReaderHost> forkFor(std::size_t files, Body body, void (*warmUp)() = nullptr);

    virtual ~ReaderHost();
    ReaderHost(const ReaderHost&) = delete;
    ReaderHost& operator=(const ReaderHost&) = delete;

    // The pid of the host that takes the next request; -1 while there is
    // none (one starts, or the next child starts one).
    virtual pid_t pid() const = 0;

    // What becomes of the hosts' and readers' standard error (by default
    // it is dropped; in the sanitizer build it goes to this process's
    // standard error, for the runtime's reports). Set it before the first
    // reading; it is called on any thread.
    void setErrorHandler(ErrorHandler handler);
    // Drains what `writer` wrote on its standard error, the pipe `errors`
    // (closed then), to the handler.
    void relayErrors(pid_t writer, detail::UniqueFd& errors) const;

    // A reader child the host started: an unreaped child of this process.
    struct Started {
        pid_t pid = -1;
        std::optional<ReaderHello> hello; // when it was read already
        bool requestSent = false;         // it has the request (sendAhead)
        pid_t host = -1;                  // the host that started it; -1: none
        detail::UniqueFd errors;          // the reading end of its standard error
    };

    // Sends the child forked ahead (forkFor) `request` with the descriptor
    // `input`, its first input, once `prepare` ran with its pid (the caller
    // limits it there): it goes to work while the caller goes on. `key`
    // names the reading: only a startChild with the same key takes the
    // child then. Waits for room in the socket until `deadline`. False when
    // there is no such child or it is gone.
    virtual bool sendAhead(const std::string& key, const std::string& request, int input,
                           std::chrono::steady_clock::time_point deadline,
                           const std::function<void(pid_t)>& prepare);
    // Has a host start a reader child on `childEnd`, one end of a stream
    // socket pair whose other end is `parentEnd`; the descriptor `childEnd`
    // is closed. A child forked ahead (forkFor) is taken instead if it was
    // sent the reading `key` (ended or not: its stream and its end tell how
    // the reading went) or was sent nothing and still runs; one sent another
    // reading is killed. `parentEnd`'s descriptor becomes the end of its
    // pair. Everything is bounded by `deadline`: waiting for a host (a
    // spawned host starting, or another reading's request to it), sending
    // the request and the host's answer. A host found gone before it took
    // the request, or gone with it before it started a child, is replaced
    // and asked again, once, within the deadline. A host that does not
    // answer with the request is killed (and replaced); a child it started
    // all the same, even after the deadline, is found by its hello on
    // `parentEnd` within a second `deadline`, and taken. A forked host is
    // replaced only until a first child was handed out: a fork of the caller
    // after that could hold what the caller read. Throws UnsafeReadError:
    // HostLost when the host was lost with the request and no child came of
    // it, or a forked host is not replaced; SetUp when no host was ready in
    // time or the host could not start a child. Safe to call from many
    // threads: a host takes one request at a time.
    virtual Started startChild(int childEnd, FrameReader& parentEnd, std::chrono::milliseconds deadline,
                               const std::string& key = std::string()) = 0;

    // After a reader of the host `host` ended badly (a crash, its sandbox, a
    // limit, a stream out of form): a spawned host takes no more requests
    // and is replaced by a new one, started off this call's way, so that the
    // next reader meets a new address layout and stack canary. A host
    // started since is kept, and so is a forked host, which is not forked
    // again once a file was read.
    virtual void renewAfter(pid_t host);

protected:
    ReaderHost();

private:
    mutable std::mutex m_errorMutex;
    ErrorHandler m_errorHandler;
};

// A child forked ahead of its request, its standard error its own already:
// takes `exchange` as its standard input and output, runs `warmUp` (none:
// nothing) and then `body` as the host's children do. Returns its exit
// status.
int runReaderAhead(int exchange, ReaderHost::Body body, void (*warmUp)() = nullptr);

// The host's loop on its control socket `control`: runs `warmUp` (none:
// nothing), enters the host's sandbox (ozk/reader_sandbox.h), says it is
// ready, then starts one child running `body` per request, until its caller
// is gone. Returns the host's exit status; a host that runs more than one
// thread, or cannot enter its sandbox, says so on standard error and ends
// with status 1 before it is ready.
int runReaderHost(int control, ReaderHost::Body body, void (*warmUp)() = nullptr);

// The number of threads of this process; throws std::runtime_error when it
// cannot be read.
std::size_t threadsOfThisProcess();

} // namespace ozk
