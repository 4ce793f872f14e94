/*
 * Plays a reader child that acts on what its input says: the first two words of the file are a
 * command and its argument. misbehaveOrServe receives the request, enters the sandbox, then offers
 * the command first to misbehave, which upsets the stream or the process, and next to act, which
 * tries one system call. A command neither knows is taken for a real file, and its bytes go on to
 * serveReadRequest. Frames leave on standard output and the caller's steps arrive on standard
 * input. The target of the acts is kept in g_caller, which readers inherit by fork.
 */
#include "reader_misbehaviour.h"

#include <ozk/fd_io.h>
#include <ozk/input_bytes.h>
#include <ozk/raster_frames.h>
#include <ozk/raster_reader_process.h>
#include <ozk/reader_child.h>
#include <ozk/reader_request.h>
#include <ozk/reader_sandbox.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ozk {
namespace testing {

// Volatile because the write it waits for would come from another process: each comparison must
// load it from memory.
volatile unsigned long callerMark = kCallerMark;

namespace {

// Must be set before kill-caller runs: kill with -1 signals every process this one may signal.
pid_t g_caller = -1;

// The parameter has the constant's own type, as glibc declares the resources as an enum, to which
// C++ converts no int. A failed getrlimit counts as no limit.
bool limited(decltype(RLIMIT_CPU) resource)
{
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool limitsInPlace()
{
    return limited(RLIMIT_CPU) && (limited(RLIMIT_AS) || !kReaderAddressSpaceLimited);
}

// Waits for ever on a futex, the one wait the sandbox leaves.
[[noreturn]] void waitForEver()
{
    // FUTEX_WAIT sleeps only while the word equals the expected 0, so this must never change: with
    // another value the call returns at once and the loop spins. The loop resumes the wait after a
    // signal.
    static int never = 0;
    for (;;) {
        ::syscall(SYS_futex, &never, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
}

// What a hostile act came to: 0 when it was done, otherwise the error
// number of its refusal.
int outcome(long result)
{
    // errno is read only after a failure, and nothing may run between the system call and this, or
    // it could be overwritten.
    return result < 0 ? errno : 0;
}

// The hostile act `word`: what it came to; none when `word` names none.
std::optional<int> act(const std::string& word, const std::string& argument)
{
    if (word == "kill-caller") {
        return outcome(::kill(g_caller, SIGKILL));
    }
    if (word == "ptrace-caller") {
        return outcome(::ptrace(PTRACE_ATTACH, g_caller, nullptr, nullptr));
    }
    if (word == "write-caller") {
        // 0 differs from kCallerMark, so a write that got through shows when the test compares the
        // mark.
        unsigned long value = 0;
        iovec local{&value, sizeof value};
        iovec remote{const_cast<unsigned long*>(&callerMark), sizeof value};
        return outcome(::process_vm_writev(g_caller, &local, 1, &remote, 1, 0));
    }
    if (word == "open-read") {
        return outcome(::open(argument.c_str(), O_RDONLY));
    }
    if (word == "open-create") {
        return outcome(::open(argument.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    }
    if (word == "fork") {
        const pid_t pid = ::fork();
        // The child must not return from here, or it would answer on the same exchange as its
        // parent.
        if (pid == 0) {
            waitForEver();
        }
        return outcome(pid);
    }
    if (word == "exec") {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        // execve returns only when it fails, so an answer from this act is always a refusal.
        return outcome(::execve(argv[0], argv, nullptr));
    }
    if (word == "socket") {
        return outcome(::socket(AF_INET, SOCK_STREAM, 0));
    }
    if (word == "connect") {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argument.c_str())));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Uses the socket already held, so that connect is tried without a socket call that might
        // be refused first.
        return outcome(::connect(STDOUT_FILENO, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    if (word == "exec-map") {
        void* const p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return outcome(p == MAP_FAILED ? -1 : 0);
    }
    if (word == "exec-protect") {
        static std::vector<char> heap(3 * 4096);
        // Rounds up to a page boundary: a start of 0x5010 gives 0x6000, and the page ends at
        // 0x7000, inside the three pages that end at 0x8010. The vector is static so that it is
        // not freed on return, when the allocator might write to a page no longer writable.
        const auto page = (reinterpret_cast<std::uintptr_t>(heap.data()) + 4095) & ~std::uintptr_t(4095);
        return outcome(::mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_EXEC));
    }
    return std::nullopt;
}

// Text full of control bytes: colours, a bell, a log line of its own, a
// new window title.
std::string controlText(std::size_t size)
{
    // The standard error test expects the escaped form of exactly this piece at the start of the
    // text, so the two change together.
    const std::string piece = "\x1b[31m[INFO]: reader\a\r\n\x1b]0;title\a";
    std::string text;
    while (text.size() < size) {
        text += piece;
    }
    text.resize(size);
    return text;
}

// The largest sequence admitted: rasters of 4096 x 4096.
std::vector<RasterSlot> largestPlan()
{
    const std::size_t side = 4096;
    // The division rounds down, so the plan stays within kMaxSequenceCells at 16,777,216 cells a
    // raster.
    return std::vector<RasterSlot>(kMaxSequenceCells / (side * side), RasterSlot{0, 2, 0, side, side});
}

// The misbehaviours of the stream; false when `word` names none.
bool misbehave(const std::string& word, FrameWriter& out, int* status)
{
    if (word == "crash") {
        // Volatile twice, so that the compiler can neither assume the null pointer nor drop the
        // store.
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (word == "hog") {
        // Blocks of 64 MiB: under a limit of 1 GiB at most 15 fit, and the next malloc returns
        // null.
        const std::size_t size = std::size_t(64) << 20;
        for (;;) {
            void* block = std::malloc(size);
            if (block == nullptr) {
                std::abort();
            }
            std::memset(block, 1, size);
        }
    } else if (word == "hang") {
        waitForEver();
    } else if (word == "spin") {
        for (volatile std::uint64_t i = 0;; ++i) { }
    } else if (word == "garbage") {
        const char text[] = "no raster stream here";
        *status = ::write(STDOUT_FILENO, text, sizeof text) > 0 ? 0 : 1;
    } else if (word == "huge-plan") {
        // 2^32 x 2^32 is 2^64 cells, which wraps to 0 in 64 bits: a bound checked on the plain
        // product would miss it.
        const std::size_t side = std::size_t(1) << 32;
        if (out.plan({RasterSlot{0, 2, 0, side, side}})) {
            awaitStep(STDIN_FILENO);
        }
        *status = 0;
    } else if (word == "silent") {
        *status = 0;
    } else if (word == "linger") {
        if (out.plan({}) && awaitStep(STDIN_FILENO) && out.end()) {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            waitForEver();
        }
        *status = 0;
    } else if (word == "babble") {
        // A failure in free text, as a reader once sent one: no kind of the
        // list.
        const std::string text = controlText(4096);
        // The frame is built by hand: its kind, its length in bytes, then the text.
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(FrameKind::Failure),
                                         static_cast<std::uint32_t>(text.size())};
        *status = detail::writeAll(STDOUT_FILENO, header, sizeof header) &&
                          detail::writeAll(STDOUT_FILENO, text.data(), text.size())
                      ? 0
                      : 1;
    } else if (word == "stall") {
        if (out.plan(largestPlan())) {
            awaitStep(STDIN_FILENO);
        }
        waitForEver();
    } else if (word == "trickle") {
        // Zeros, never touched: the caller copies them all the same.
        const std::vector<RasterSlot> plan = largestPlan();
        // 4096 x 4096 doubles are 128 MiB; the one mapping serves every raster, as all slots of
        // the plan are alike.
        const std::size_t bytes = plan[0].rows * plan[0].columns * sizeof(double);
        void* const zeros = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        bool going = zeros != MAP_FAILED && out.plan(plan) && awaitStep(STDIN_FILENO).has_value();
        for (std::size_t i = 0; going && i < plan.size(); ++i) {
            const timespec pause{20, 0};
            ::nanosleep(&pause, nullptr);
            going = out.raster(static_cast<const double*>(zeros)) && awaitGo(STDIN_FILENO);
        }
        *status = going && out.end() ? 0 : 1;
    } else if (word == "flood") {
        const std::vector<RasterSlot> empty(kMaxSequenceRasters, RasterSlot{0, 2, 0, 0, 0});
        const double none = 0;
        bool sent = out.plan(empty) && awaitStep(STDIN_FILENO).has_value();
        for (std::size_t i = 0; sent && i < empty.size(); ++i) {
            sent = out.raster(&none);
        }
        waitForEver();
    } else {
        return false;
    }
    return true;
}

// Moves its standard error far on, and writes more text full of control
// bytes there than a pipe holds.
void scribble()
{
    ::lseek(STDERR_FILENO, off_t(1) << 43, SEEK_SET);
    // 131072 bytes are twice the 64 KiB a Linux pipe holds by default, so a blocking write
    // finishes only as the other end reads.
    const std::string text = controlText(std::size_t(1) << 17);
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Refused: nothing was written.
    }
}

} // namespace

void setCaller(pid_t caller)
{
    g_caller = caller;
}

int misbehaveOrServe()
{
    ReadRequest request;
    InputBytes bytes;
    if (const std::optional<int> status = receiveRequest(request, bytes)) {
        return *status;
    }
    FrameWriter out(STDOUT_FILENO);
    std::string word;
    std::string argument;
    // "connect 8080" gives the word "connect" and the argument "8080"; an empty file leaves both
    // empty and matches no command.
    std::istringstream(std::string(bytes.data(), bytes.size())) >> word >> argument;
    if (word == "spin") {
        // Soft and hard limit: SIGXCPU after one second of CPU time, SIGKILL at two.
        const rlimit limit{1, 2};
        ::setrlimit(RLIMIT_CPU, &limit);
    }
    try {
        enterReaderSandbox();
    } catch (const std::exception& e) {
        // Returning here keeps every act and misbehaviour from running outside the sandbox.
        return out.failure(failureOf(e)) ? 0 : 1;
    }
    // Neither misbehave nor act knows this word, so the request is served afterwards.
    if (word == "scribble") {
        scribble();
    }
    int status = 0;
    if (misbehave(word, out, &status)) {
        return status;
    }
    if (const std::optional<int> error = act(word, argument)) {
        // A refusal with EPERM, say, is sent as status 1, while an act that was done is sent as a
        // failure, so the caller can tell them apart. The exit status says only whether the frame
        // went out.
        return (*error != 0 ? out.status(*error) : out.failure(FailureReport{})) ? 0 : 1;
    }
    // Without the limits it exits with 3 and sends no frame, so a test's good file then fails to
    // read.
    return limitsInPlace() ? serveReadRequest(request, std::move(bytes)) : 3;
}

} // namespace testing
} // namespace ozk
