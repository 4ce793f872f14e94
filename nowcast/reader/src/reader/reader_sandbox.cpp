#include <ozk/reader_sandbox.h>

#include <ozk/fd_io.h>
#include <ozk/sanitizer_build.h>

#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ozk {

namespace {

using Program = std::vector<sock_filter>;

constexpr std::uint32_t kAllow = SCMP_ACT_ALLOW;
// For the libraries' probes of the file system, which they survive.
constexpr std::uint32_t kRefuse = SCMP_ACT_ERRNO(EACCES);

// A system call the filter lets through (or refuses with an error) when all
// of its argument checks hold.
struct Call {
    int number;
    std::uint32_t action;
    std::vector<scmp_arg_cmp> checks;
};

scmp_arg_cmp argEquals(unsigned int arg, std::uint64_t value)
{
    return scmp_arg_cmp{arg, SCMP_CMP_EQ, value, 0};
}

// A mapping or protection that is not executable.
scmp_arg_cmp notExecutable(unsigned int protArg)
{
    return scmp_arg_cmp{protArg, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0};
}

// The sanitizer's runtime, in the sanitizer build only.
std::vector<Call> sanitizerCalls()
{
    if (!kAddressSanitizer) {
        return {};
    }
    return {
        // Its signal handlers run on a stack of their own.
        {SCMP_SYS(sigaltstack), kAllow, {}},
        // It tells whether memory is readable by writing it into a pipe
        // (room for the pair is left under the descriptor limit).
        {SCMP_SYS(pipe2), kAllow, {}},
        // Its reports: the process named, colours for a terminal, the
        // program's path.
        {SCMP_SYS(getpid), kAllow, {}},
        {SCMP_SYS(ioctl), kAllow, {argEquals(1, TCGETS)}},
        {SCMP_SYS(readlink), kAllow, {}},
    };
}

// The lowest descriptor the reader may not make: none besides the ones it
// holds, but the sanitizer's pipe.
constexpr rlim_t kDescriptorLimit = kAddressSanitizer ? 5 : 0;

// What a reader does once it holds its input, each with the reason.
std::vector<Call> readerCalls()
{
    std::vector<Call> calls = {
        // Its exchange with the caller: the caller's steps in, frames out;
        // standard error for a library's or the runtime's last words.
        {SCMP_SYS(read), kAllow, {}},
        {SCMP_SYS(recvmsg), kAllow, {}},
        {SCMP_SYS(write), kAllow, {}},
        // Giving up a descriptor it holds widens nothing.
        {SCMP_SYS(close), kAllow, {}},
        {SCMP_SYS(fstat), kAllow, {}},
        {SCMP_SYS(lseek), kAllow, {}},
        // Memory of its own, never executable: the libraries' buffers, the
        // rasters, the copies of the input.
        {SCMP_SYS(brk), kAllow, {}},
        {SCMP_SYS(mmap), kAllow, {notExecutable(2)}},
        {SCMP_SYS(mprotect), kAllow, {notExecutable(2)}},
        {SCMP_SYS(munmap), kAllow, {}},
        {SCMP_SYS(mremap), kAllow, {}},
        {SCMP_SYS(madvise), kAllow, {}},
        // Locks of the C library and the libraries.
        {SCMP_SYS(futex), kAllow, {}},
        // Clocks, and sleeps: HDF5 waits a moment before it reads a block
        // whose checksum failed again.
        {SCMP_SYS(clock_gettime), kAllow, {}},
        {SCMP_SYS(clock_getres), kAllow, {}},
        {SCMP_SYS(gettimeofday), kAllow, {}},
        {SCMP_SYS(time), kAllow, {}},
        {SCMP_SYS(nanosleep), kAllow, {}},
        {SCMP_SYS(clock_nanosleep), kAllow, {}},
        // Signal masks, as the C library saves and restores them.
        {SCMP_SYS(rt_sigprocmask), kAllow, {}},
        {SCMP_SYS(rt_sigreturn), kAllow, {}},
        // Reading its own limits (the C library sizes its stack by them);
        // never setting them.
        {SCMP_SYS(getrlimit), kAllow, {}},
        {SCMP_SYS(prlimit64), kAllow, {argEquals(0, 0), argEquals(2, 0)}},
        {SCMP_SYS(exit), kAllow, {}},
        {SCMP_SYS(exit_group), kAllow, {}},
        // HDF5 asks for the working directory and tries a file of the name
        // of an in-memory image; both fail, and it goes on from memory.
        {SCMP_SYS(getcwd), kRefuse, {}},
        {SCMP_SYS(open), kRefuse, {}},
        {SCMP_SYS(openat), kRefuse, {}},
    };
    const std::vector<Call> sanitizer = sanitizerCalls();
    calls.insert(calls.end(), sanitizer.begin(), sanitizer.end());
    return calls;
}

// What the reader host does besides: its loop, and what its readers do from
// their fork to their own sandbox (which the host's filter also holds).
std::vector<Call> hostCalls()
{
    std::vector<Call> calls = readerCalls();
    // The reader's own limits are set, not only read.
    for (Call& call : calls) {
        if (call.number == SCMP_SYS(prlimit64)) {
            call.checks = {argEquals(0, 0)};
        }
    }
    const std::vector<Call> more = {
        // Requests (with a descriptor) in, answers out.
        {SCMP_SYS(sendto), kAllow, {}},
        // A reader: a child of the host's caller, and nothing else (no
        // thread, no shared memory or descriptor table).
        {SCMP_SYS(clone), kAllow, {argEquals(0, CLONE_PARENT | SIGCHLD)}},
        // A reader takes its exchange as standard input and output, closes
        // the rest and sets its signals as a fresh program has them.
        {SCMP_SYS(dup2), kAllow, {}},
        {SCMP_SYS(close_range), kAllow, {}},
        {SCMP_SYS(rt_sigaction), kAllow, {}},
        // Its hello names it. It ends with its caller's thread, and checks
        // that the caller is still there.
        {SCMP_SYS(getpid), kAllow, {}},
        {SCMP_SYS(prctl), kAllow, {argEquals(0, PR_SET_PDEATHSIG), argEquals(1, SIGKILL)}},
        {SCMP_SYS(getppid), kAllow, {}},
        // It takes its input from the descriptor passed to it: a file read
        // up to its size, or a stream read to its end.
        {SCMP_SYS(newfstatat), kAllow, {argEquals(3, AT_EMPTY_PATH)}},
        {SCMP_SYS(pread64), kAllow, {}},
        {SCMP_SYS(poll), kAllow, {}},
        // It enters its own sandbox, which only narrows this one.
        {SCMP_SYS(prctl), kAllow, {argEquals(0, PR_SET_NO_NEW_PRIVS)}},
        {SCMP_SYS(seccomp), kAllow, {argEquals(0, SECCOMP_SET_MODE_FILTER), argEquals(1, 0)}},
    };
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::runtime_error("reader sandbox: " + what + ": " + std::strerror(error));
}

// A libseccomp filter context, released on scope exit.
class FilterContext {
public:
    FilterContext() : m_ctx(seccomp_init(SCMP_ACT_KILL_PROCESS))
    {
        if (m_ctx == nullptr) {
            throw std::runtime_error("reader sandbox: seccomp_init failed");
        }
    }
    ~FilterContext() { seccomp_release(m_ctx); }
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;

    void add(const Call& call)
    {
        const int status =
            seccomp_rule_add_array(m_ctx, call.action, call.number, static_cast<unsigned int>(call.checks.size()),
                                   call.checks.empty() ? nullptr : call.checks.data());
        if (status != 0) {
            fail("rule for system call " + std::to_string(call.number), -status);
        }
    }
    // The compiled program.
    Program program() const
    {
        const detail::UniqueFd memory(::memfd_create("seccomp", MFD_CLOEXEC));
        if (memory.get() < 0) {
            fail("memfd_create", errno);
        }
        const int status = seccomp_export_bpf(m_ctx, memory.get());
        if (status != 0) {
            fail("seccomp_export_bpf", -status);
        }
        const off_t bytes = ::lseek(memory.get(), 0, SEEK_CUR);
        if (bytes <= 0 || bytes % static_cast<off_t>(sizeof(sock_filter)) != 0 ||
            ::lseek(memory.get(), 0, SEEK_SET) != 0) {
            fail("exported program", EPROTO);
        }
        Program program(static_cast<std::size_t>(bytes) / sizeof(sock_filter));
        if (!detail::readAll(memory.get(), program.data(), static_cast<std::size_t>(bytes))) {
            fail("exported program", EIO);
        }
        return program;
    }
    scmp_filter_ctx get() const { return m_ctx; }

private:
    scmp_filter_ctx m_ctx;
};

Program compile(const std::vector<Call>& calls)
{
    FilterContext filter;
    // A call of another architecture's table (32-bit x86 on x86-64) ends
    // the process as any call not listed does.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) {
        fail("bad-architecture action", EINVAL);
    }
    // A binary tree of the call numbers, not a list: the kernel runs the
    // filter for every call number as it installs it, and a reader
    // installs it each time.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2) != 0) {
        fail("optimization", EINVAL);
    }
    for (const Call& call : calls) {
        filter.add(call);
    }
    return filter.program();
}

// The kernel ends a process that breaks the filter only where it has that
// action; a filter is never installed without it.
void requireKillProcess()
{
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
        fail("the kernel's kill-process action", errno);
    }
}

// Made with the first call; a failed making is tried again with the next.
const Program& readerProgram()
{
    static const Program made = (requireKillProcess(), compile(readerCalls()));
    return made;
}

const Program& hostProgram()
{
    static const Program made = (requireKillProcess(), compile(hostCalls()));
    return made;
}

const char* stepName(SandboxStep step)
{
    switch (step) {
    case SandboxStep::DescriptorLimit: return "RLIMIT_NOFILE";
    case SandboxStep::ProcessLimit: return "RLIMIT_NPROC";
    case SandboxStep::FileSizeLimit: return "RLIMIT_FSIZE";
    case SandboxStep::CoreLimit: return "RLIMIT_CORE";
    case SandboxStep::NoNewPrivileges: return "PR_SET_NO_NEW_PRIVS";
    case SandboxStep::Filter: return "seccomp";
    }
    return "";
}

void lowerLimit(int resource, rlim_t value, SandboxStep step)
{
    const rlimit limit{value, value};
    if (::setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) {
        throw SandboxError(step, errno);
    }
}

void install(const Program& program)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        throw SandboxError(SandboxStep::NoNewPrivileges, errno);
    }
    sock_fprog filter{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
        throw SandboxError(SandboxStep::Filter, errno);
    }
}

} // namespace

bool isSandboxStep(std::int32_t step)
{
    return step >= static_cast<std::int32_t>(SandboxStep::DescriptorLimit) &&
           step <= static_cast<std::int32_t>(SandboxStep::Filter);
}

SandboxError::SandboxError(SandboxStep step, int error)
    : std::runtime_error(std::string("reader sandbox: ") + stepName(step) + ": " + std::strerror(error)),
      m_step(step), m_error(error)
{
}

void prepareReaderSandbox()
{
    readerProgram();
}

void enterReaderSandbox()
{
    const Program& program = readerProgram();
    // No descriptor, process or file can be made, no file grows (a write
    // past the limit fails instead of ending the reader) and no core is
    // written; existing descriptors stay usable.
    lowerLimit(RLIMIT_NOFILE, kDescriptorLimit, SandboxStep::DescriptorLimit);
    lowerLimit(RLIMIT_NPROC, 0, SandboxStep::ProcessLimit);
    lowerLimit(RLIMIT_FSIZE, 0, SandboxStep::FileSizeLimit);
    lowerLimit(RLIMIT_CORE, 0, SandboxStep::CoreLimit);
    std::signal(SIGXFSZ, SIG_IGN);
    install(program);
}

void enterReaderHostSandbox()
{
    install(hostProgram());
}

} // namespace ozk
