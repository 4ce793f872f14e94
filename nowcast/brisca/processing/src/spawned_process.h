#pragma once
// A descriptor and a child process, each released with its owner.

#include <string>
#include <sys/types.h>
#include <vector>

namespace ozk {
namespace detail {

// An open descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    void reset();

private:
    int m_fd = -1;
};

// Both ends of a connected stream socket pair, close-on-exec.
struct SocketPair {
    UniqueFd parent;
    UniqueFd child;
};
SocketPair makeSocketPair();

// A program started with posix_spawn, its standard input and output the
// descriptor `stdio`, standard error shared with this process, every other
// descriptor closed. A child not yet reaped is killed and reaped on
// destruction, so none is left behind as a zombie.
class SpawnedProcess {
public:
    SpawnedProcess(const std::string& program, const std::vector<std::string>& args, int stdio);
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Waits for the child's end; its wait status.
    int wait();
    // Ends the child at once and reaps it.
    void kill();

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

} // namespace detail
} // namespace ozk
