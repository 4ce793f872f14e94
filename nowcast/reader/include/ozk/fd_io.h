#pragma once
// Descriptors: owned ones, closed with their owner; Unix socket pairs;
// whole reads and writes, and waiting for a descriptor to be readable or
// writable by a deadline, all of which go on after a signal.
//
//   #include <ozk/fd_io.h>              (target ozk_reader)

#include <chrono>
#include <cstddef>
#include <sys/socket.h>

namespace ozk {
namespace detail {

using Deadline = std::chrono::steady_clock::time_point;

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
    // Gives up the descriptor without closing it.
    int release();
    void reset();

private:
    int m_fd = -1;
};

// Both ends of a connected Unix socket pair (a stream by default),
// close-on-exec.
struct SocketPair {
    UniqueFd parent;
    UniqueFd child;
};
SocketPair makeSocketPair(int type = SOCK_STREAM);

// Writes all `size` bytes; false when the descriptor refused them.
bool writeAll(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes; false at the end of the stream or on an error.
bool readAll(int fd, void* data, std::size_t size);
// Waits until `fd` is readable (or at its end); false when `deadline`
// passed first or polling failed.
bool awaitReadable(int fd, Deadline deadline);
// Waits until `fd` has room for writing (or its peer is gone); false when
// `deadline` passed first or polling failed.
bool awaitWritable(int fd, Deadline deadline);

} // namespace detail
} // namespace ozk
