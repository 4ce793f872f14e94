// A stand-in for the reader host brisca_reader that does not answer a
// request in time. It says it is ready as the real host does and starts the
// reader as the real host does, but then waits for its caller to kill it
// (at the request's deadline) instead of sending the reader's pid. Built
// with LATE_HOST_CLONES=0 it waits before it starts the reader instead, so
// that no reader comes of the request.

#include <ozk/raster_frames.h>
#include <ozk/reader_child.h>
#include <ozk/reader_request.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Waits until the caller kills this host.
[[noreturn]] void awaitKill()
{
    for (;;) {
        ::pause();
    }
}

// A reader on `exchange`, a child of this host's caller: it says hello and
// serves the request as the real host's readers do. Its pid, or minus the
// error number.
std::int32_t startReader(int exchange)
{
    const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::dup2(exchange, STDIN_FILENO) < 0 || ::dup2(exchange, STDOUT_FILENO) < 0 ||
            ::close_range(STDERR_FILENO + 1, ~0U, 0) != 0 ||
            !ozk::FrameWriter(STDOUT_FILENO).hello(::getpid())) {
            std::_Exit(3);
        }
        std::_Exit(ozk::serveReadRequest());
    }
    return pid > 0 ? static_cast<std::int32_t>(pid) : -errno;
}

} // namespace

int main()
{
    ozk::warmUpReading();
    const std::uint32_t ready = ozk::kFrameMagic;
    if (::send(STDIN_FILENO, &ready, sizeof ready, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ready)) {
        return 1;
    }
    int exchange = -1;
    while (exchange < 0) {
        if (!ozk::awaitGo(STDIN_FILENO, &exchange)) {
            return 0; // the caller is gone
        }
    }
    if (LATE_HOST_CLONES) {
        startReader(exchange);
        ::close(exchange);
    }
    awaitKill();
}
