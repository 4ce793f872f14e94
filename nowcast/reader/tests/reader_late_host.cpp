// A stand-in for the reader host brisca_reader that answers a request late.
// It says it is ready as the real host does and starts each reader as the
// real host does, but sends the reader's pid only kDelay after it started
// it: long after its caller's deadline, at which the caller kills it. Built
// with LATE_HOST_CLONES=0 it waits before it starts the reader instead, so
// that no reader comes of the request.

#include <ozk/raster_frames.h>
#include <ozk/reader_child.h>
#include <ozk/reader_request.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::seconds kDelay{60};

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
    for (;;) {
        int exchange = -1;
        if (!ozk::awaitGo(STDIN_FILENO, &exchange)) {
            return 0; // the caller is gone
        }
        if (exchange < 0) {
            continue;
        }
        if (!LATE_HOST_CLONES) {
            std::this_thread::sleep_for(kDelay);
        }
        const std::int32_t answer = startReader(exchange);
        ::close(exchange);
        if (LATE_HOST_CLONES) {
            std::this_thread::sleep_for(kDelay);
        }
        if (::send(STDIN_FILENO, &answer, sizeof answer, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof answer)) {
            return 0;
        }
    }
}
