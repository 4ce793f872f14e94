/*
 * Moves whole buffers through descriptors, waits for readiness up to a deadline, and owns
 * descriptors so that they are closed when replaced or reset. writeAll and readAll share one loop
 * that hides short transfers and interrupted calls. They know no deadline, so a caller that needs
 * one waits with awaitReadable or awaitWritable before its own transfer.
 */
#include <ozk/fd_io.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace ozk {
namespace detail {

namespace {

// Moves `size` bytes through `step` (read or write) until all are moved;
// false at the end of the stream or on an error.
template <typename Byte, typename Step>
bool moveAll(Byte* p, std::size_t size, Step step)
{
    while (size > 0) {
        const ssize_t n = step(p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read gives 0 at the end of the stream. Bytes moved before that stay moved, so after
        // false the buffer may be partly filled.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test a self-move would close the very descriptor it is to keep.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int UniqueFd::release()
{
    return std::exchange(m_fd, -1);
}

void UniqueFd::reset()
{
    if (m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
    }
}

SocketPair makeSocketPair(int type)
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    return SocketPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    return moveAll(static_cast<const char*>(data), size,
                   [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

bool readAll(int fd, void* data, std::size_t size)
{
    return moveAll(static_cast<char*>(data), size, [fd](char* p, std::size_t n) { return ::read(fd, p, n); });
}

namespace {

// Waits until `fd` shows one of `events`; false when `deadline` passed first
// or polling failed.
bool awaitEvents(int fd, short events, Deadline deadline)
{
    for (;;) {
        // Rounded up: 0.3 ms left polls for 1 ms, where rounding down would give 0 and end the
        // wait before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        // The cap of a minute keeps the count within an int; a longer wait goes round the loop
        // again.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
        // poll also reports a hang-up or an error that was not asked for, so true means only that
        // the next call on the descriptor has something to tell.
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

bool awaitReadable(int fd, Deadline deadline)
{
    return awaitEvents(fd, POLLIN, deadline);
}

bool awaitWritable(int fd, Deadline deadline)
{
    return awaitEvents(fd, POLLOUT, deadline);
}

} // namespace detail
} // namespace ozk
