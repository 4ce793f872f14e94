#pragma once
// Programs run as child processes of a test (posix_spawn, no shell), with
// their exit, standard output and standard error.

#include <ozk/testkit/ScratchDir.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ozk {
namespace testing {

struct ChildOptions {
    std::vector<std::pair<std::string, std::string>> env; // set in the child
    std::vector<std::string> unsetEnv;                    // removed in the child
    bool clearEnv = false;                                // start from an empty environment
    std::string workDir;                                  // empty: inherit
    std::optional<std::string> input;                     // standard input; none: /dev/null
    std::string stdoutPath;                               // standard output to this file instead
    int stdoutFd = -1;                                    // standard output to this descriptor instead
    long maxOpenFiles = 0;                                // 0: inherit
    long maxFileSize = 0; // 0: inherit; writes beyond fail with EFBIG, no signal
};

// A program running in a child process that ends with the test process. Its
// standard output (unless the options send it elsewhere) and error are kept
// in files, readable while it runs. The destructor kills a child that is
// still running and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status, -1 when a signal ended the child; empty when it is
    // still running after `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    // Waits for the end; the exit status, -1 when a signal ended the child.
    int wait();
    // The signal that ended the child, 0 when it exited or still runs.
    int signal() const { return m_signal; }
    bool running();
    void kill();
    std::string out() const;
    std::string err() const;

private:
    void ended(int waitStatus);

    ScratchDir m_dir;
    bool m_capturesOut = true;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    int m_signal = 0;
};

struct ProgramResult {
    int status = -1; // exit status, -1 when a signal ended the program
    int signal = 0;  // the signal that ended it, 0 when it exited
    std::string out; // empty when the options sent standard output elsewhere
    std::string err;
};

// Runs `program` with `args` to its end.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options = {});

// Waits until `text` occurs in the child's standard output.
bool waitForOutput(ChildProcess& child, const std::string& text, std::chrono::milliseconds limit);

// The children of every thread of a process, running or ended and not
// reaped; none when the process is gone.
std::set<pid_t> childrenOf(pid_t pid);
// True once `pid` has ended (a zombie) or is gone.
bool processEnded(pid_t pid);
// When `pid` started, in clock ticks since the boot; the largest value when
// it is gone.
std::uint64_t processStartTime(pid_t pid);

// The text of /proc/<pid>/<name>; empty when it cannot be read.
std::string procText(pid_t pid, const std::string& name);
// The open descriptors of a process, each with what it names
// ("socket:[1234]", "pipe:[56]", a path).
std::map<int, std::string> descriptorsOf(pid_t pid);
// True while the process sleeps in a kernel function whose name holds
// `part` (its wchan), such as "futex" or "nanosleep".
bool sleepsIn(pid_t pid, const std::string& part);

// The number of open file descriptors of a running process.
std::size_t openDescriptors(pid_t pid);
// Polls until the process holds at most `count` descriptors or `limit`
// passes; returns whether it got there.
bool waitForDescriptors(pid_t pid, std::size_t count, std::chrono::milliseconds limit);

} // namespace testing
} // namespace ozk
