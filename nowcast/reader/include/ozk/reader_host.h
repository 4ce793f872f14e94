#pragma once
// A reader host: a single-threaded process that starts a fresh reader child
// for each file with a fork of itself (no exec: the libraries are loaded and
// started once, in the host). The host never opens a caller's file; each
// child holds nothing of another file and ends when its file is done. The
// children are made children of the host's caller (CLONE_PARENT), which
// limits, waits for, kills and reaps them itself.
//
//   #include <ozk/reader_host.h>         (target ozk_reader)
//
// The host talks with its caller on a sequenced-packet socket: it sends the
// u32 kFrameMagic when it is ready; each request is a go (ozk/reader_request.h)
// carrying one end of a stream socket pair, and the host answers with the
// i32 pid of the child it started for it (<= 0: none, -pid the error
// number). The child takes that end as its standard input and output,
// sends its hello (ozk/raster_frames.h) and runs the host's body. A host
// whose caller is gone ends.

#include <ozk/raster_frames.h>
#include <ozk/unsafe_read_error.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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

    // The program `program` (brisca_reader) as the host, started with
    // posix_spawn: for any caller, threads or none. Throws UnsafeReadError
    // (SetUp, naming the program and the cause) when it does not start or
    // does not say it is ready within `deadline`.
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

    // The host is killed and reaped.
    ~ReaderHost();
    ReaderHost(const ReaderHost&) = delete;
    ReaderHost& operator=(const ReaderHost&) = delete;

    // The pid of the running host; -1 while there is none (a new one starts
    // with the next child).
    pid_t pid() const;

    // A reader child the host started: an unreaped child of this process.
    struct Started {
        pid_t pid;
        std::optional<ReaderHello> hello; // when it was read already
        bool requestSent = false;         // it has the request (sendAhead)
        pid_t host = -1;                  // the host that started it; -1: none
    };

    // Sends the child forked ahead (forkFor) `request` with the descriptor
    // `input`, its first input, once `prepare` ran with its pid (the caller
    // limits it there): it goes to work while the caller goes on. `key`
    // names the reading: only a startChild with the same key takes the
    // child then. Waits for room in the socket until `deadline`. False when
    // there is no such child or it is gone.
    bool sendAhead(const std::string& key, const std::string& request, int input,
                   std::chrono::steady_clock::time_point deadline, const std::function<void(pid_t)>& prepare);
    // Has the host start a reader child on `childEnd`, one end of a stream
    // socket pair whose other end is `parentEnd`; the descriptor `childEnd`
    // is closed. A child forked ahead (forkFor) is taken instead if it was
    // sent the reading `key` (ended or not: its stream and its end tell how
    // the reading went) or was sent nothing and still runs; one sent another
    // reading is killed. `parentEnd`'s descriptor becomes the end of its
    // pair. Sends the request, and waits for the host's answer, within
    // `deadline` of the host's turn. A host found gone before it took the
    // request is replaced, once. A host that dies or does not answer with
    // the request is killed (and replaced with the next child); a child it
    // started all the same, even after the deadline, is found by its hello
    // on `parentEnd` within a second `deadline`, and taken. A forked host is
    // replaced only until a first child was handed out: a fork of the caller
    // after that could hold what the caller read. Throws UnsafeReadError:
    // HostLost when the host was lost with the request and no child came of
    // it, or a forked host is not replaced; SetUp when no host could be
    // started or the host could not start a child. Safe to call from many
    // threads: the host takes one request at a time.
    Started startChild(int childEnd, FrameReader& parentEnd, std::chrono::milliseconds deadline,
                       const std::string& key = std::string());

    // After the reader `started` ended badly (a crash, its sandbox, a limit,
    // a stream out of form): a spawned host that started it is replaced by a
    // newly started one (waited for within `deadline`; one that does not
    // start is started with the next child), so that the next reader meets
    // a new address layout and stack canary. A host started since is kept,
    // and so is a forked host, which is not forked again once a file was
    // read.
    void renewAfter(const Started& started, std::chrono::milliseconds deadline);

private:
    struct Launch;
    struct State;
    explicit ReaderHost(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// A child forked ahead of its request: takes `exchange` as its standard input
// and output, runs `warmUp` (none: nothing) and then `body` as the host's
// children do. Returns its exit status.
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
