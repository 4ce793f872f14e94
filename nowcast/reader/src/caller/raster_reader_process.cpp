#include <ozk/raster_reader_process.h>

#include <ozk/fd_io.h>
#include <ozk/input_bytes.h>
#include <ozk/raster_frames.h>
#include <ozk/reader_request.h>

#include "caller/owned_child.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {

namespace {

using detail::OwnedChild;
using detail::UniqueFd;
using Reason = UnsafeReadError::Reason;

// Lowers a limit of the reader; one already lower (inherited) stays.
bool setLimit(pid_t pid, decltype(RLIMIT_CPU) resource, std::uint64_t soft, std::uint64_t hard)
{
    rlimit current{};
    if (::prlimit(pid, resource, nullptr, &current) != 0) {
        return false;
    }
    const rlimit limit{std::min(static_cast<rlim_t>(soft), current.rlim_max),
                       std::min(static_cast<rlim_t>(hard), current.rlim_max)};
    return ::prlimit(pid, resource, &limit, nullptr) == 0;
}

// Under memory pressure the kernel ends a reader before any other process.
bool killedFirst(pid_t reader)
{
    const std::string path = "/proc/" + std::to_string(reader) + "/oom_score_adj";
    const UniqueFd adjust(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    const char highest[] = "1000";
    return adjust.get() >= 0 && ::write(adjust.get(), highest, sizeof highest - 1) == ssize_t(sizeof highest - 1);
}

void limit(pid_t reader, const ReaderLimits& limits)
{
    // At the soft CPU limit the reader gets SIGXCPU, a second later SIGKILL.
    bool ok = setLimit(reader, RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);
    if (kReaderAddressSpaceLimited) {
        ok = ok && setLimit(reader, RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes);
    }
    if (!ok) {
        throw UnsafeReadError(Reason::SetUp, std::string("prlimit: ") + std::strerror(errno));
    }
    if (!killedFirst(reader)) {
        throw UnsafeReadError(Reason::SetUp, std::string("oom_score_adj: ") + std::strerror(errno));
    }
}

// Sends the reader `bytes` (with the descriptor `passed` unless -1) by the
// step's deadline.
void send(const UniqueFd& channel, const std::string& bytes, int passed, const FrameReader& in)
{
    if (!sendMessage(channel.get(), bytes, passed, in.deadline())) {
        if (FrameReader::Clock::now() >= in.deadline()) {
            throw FrameError("reader takes nothing", FrameError::Cause::Deadline);
        }
        throw FrameError("reader gone", FrameError::Cause::BrokenOff);
    }
}

// Lets the reader take its next step, by the step's deadline: a reader
// that takes no steps is not waited for longer than for one that sends
// nothing.
void step(const UniqueFd& channel, Step next, const FrameReader& in)
{
    send(channel, std::string(1, static_cast<char>(next)), -1, in);
}

double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// How a reader ended, for the log.
std::string endOf(int status)
{
    if (status == -1) {
        return "ended unseen";
    }
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return "ended by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// Why a reader ended that did not end with its last frame and exit status 0.
Reason endReason(int status, const rusage& usage, const ReaderLimits& limits)
{
    if (status == -1) {
        return Reason::Crashed;
    }
    const bool signalled = WIFSIGNALED(status);
    if (signalled && (WTERMSIG(status) == SIGXCPU ||
                      (WTERMSIG(status) == SIGKILL && cpuSeconds(usage) >= double(limits.cpuSeconds)))) {
        return Reason::CpuLimit;
    }
    const bool failed = signalled || WEXITSTATUS(status) != 0;
    // The kernel refuses memory beyond the limit without a signal; a reader
    // that ended badly while it held at least half of it ran into it.
    if (failed && kReaderAddressSpaceLimited &&
        std::uint64_t(usage.ru_maxrss) * 1024 >= limits.addressSpaceBytes / 2) {
        return Reason::AddressSpaceLimit;
    }
    return failed ? Reason::Crashed : Reason::MalformedFrame;
}

// Waits for the reader's end until `deadline`; one still running then is
// killed. Its wait status.
int awaitEnd(OwnedChild& reader, FrameReader::Clock::time_point deadline)
{
    const std::optional<int> status = reader.waitUntil(deadline);
    if (!status) {
        reader.kill();
        throw UnsafeReadError(Reason::Deadline, "killed at its deadline");
    }
    return *status;
}

// After a broken stream: the reader is stopped, and the guard that ended it
// named.
[[noreturn]] void stopAfter(const FrameError& error, OwnedChild& reader, const FrameReader& in,
                            const ReaderLimits& limits)
{
    switch (error.cause()) {
    case FrameError::Cause::Deadline:
        reader.kill();
        throw UnsafeReadError(Reason::Deadline, "killed at its deadline: " + std::string(error.what()));
    case FrameError::Cause::Malformed:
        reader.kill();
        throw UnsafeReadError(Reason::MalformedFrame, "killed: " + std::string(error.what()));
    case FrameError::Cause::BrokenOff: break;
    }
    // It closed its end: it is ending.
    const int status = awaitEnd(reader, in.deadline());
    throw UnsafeReadError(endReason(status, reader.usage(), limits), endOf(status));
}

// After its last frame: the end of the reader's stream, and its exit with
// status 0, both by the step's deadline.
void awaitCleanEnd(FrameReader& in, OwnedChild& reader, const ReaderLimits& limits)
{
    in.endOfStream();
    const int status = awaitEnd(reader, in.deadline());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw UnsafeReadError(endReason(status, reader.usage(), limits), endOf(status));
    }
}

// A frame other than the one due: the Status or Failure that the reader
// reported is thrown once it has ended well.
[[noreturn]] void throwReported(FrameKind kind, FrameReader& in, OwnedChild& reader,
                                const ReaderLimits& limits)
{
    if (kind == FrameKind::Status) {
        const int status = in.status();
        awaitCleanEnd(in, reader, limits);
        throw status;
    }
    if (kind == FrameKind::Failure) {
        const FailureReport report = in.failure();
        awaitCleanEnd(in, reader, limits);
        throw ReaderFailure(failureText(report));
    }
    throw FrameError("frame out of order");
}

// The first kind after the reports, which go to `listener`.
FrameKind afterReports(FrameReader& in, NetcdfReadListener* listener)
{
    for (;;) {
        const FrameKind kind = in.kind();
        if (kind != FrameKind::Variable && kind != FrameKind::Dimension) {
            return kind;
        }
        if (listener == nullptr) {
            throw FrameError("report not asked for");
        }
        if (kind == FrameKind::Variable) {
            in.variable(*listener);
        } else {
            in.dimension(*listener);
        }
    }
}

struct Exchange {
    FrameReader& in;
    const UniqueFd& channel;
    OwnedChild& reader;
    const ReaderLimits& limits;
};

// The plan's shapes, and their cells in all.
struct Plan {
    std::vector<std::pair<std::size_t, std::size_t>> shapes;
    std::uint64_t cells = 0;
};

// The request with the input's descriptor (none: the reader has them), and
// the reports and plan that answer it.
Plan requestPlan(const Exchange& x, const std::string* request, int input, const std::vector<Raster>& rasters,
                 NetcdfReadListener* listener)
{
    FrameReader& in = x.in;
    in.setDeadline(FrameReader::Clock::now() + x.limits.deadline);
    if (request != nullptr) {
        send(x.channel, *request, input, in);
    }
    const FrameKind kind = afterReports(in, listener);
    if (kind != FrameKind::Plan) {
        throwReported(kind, in, x.reader, x.limits);
    }
    Plan plan;
    plan.shapes = in.plan(SequenceBudget(rasters));
    for (const auto& shape : plan.shapes) {
        plan.cells += std::uint64_t(shape.first) * shape.second;
    }
    return plan;
}

// True when this process may read the reader's memory: the u32 at the
// hello's probe holds kFrameMagic. A security policy may refuse.
bool mayReadMemoryOf(pid_t reader, std::uint64_t probe)
{
    std::uint32_t word = 0;
    iovec local{&word, sizeof word};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(probe)), sizeof word};
    return ::process_vm_readv(reader, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof word) &&
           word == kFrameMagic;
}

// Copies the raster at `address` in the reader's memory into `raster`;
// throws FrameError for an address that is none of the reader's, or a
// reader gone.
void copyFromReader(pid_t reader, std::uint64_t address, Raster& raster)
{
    char* to = reinterpret_cast<char*>(raster.data());
    std::size_t left = raster.num_elements() * sizeof(double);
    while (left > 0) {
        iovec local{to, left};
        iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), left};
        const ssize_t n = ::process_vm_readv(reader, &local, 1, &remote, 1, 0);
        if (n < 0 && errno == ESRCH) {
            throw FrameError("reader gone", FrameError::Cause::BrokenOff);
        }
        if (n <= 0) {
            throw FrameError("raster not in the reader's memory");
        }
        to += n;
        address += static_cast<std::uint64_t>(n);
        left -= static_cast<std::size_t>(n);
    }
}

// The rasters, each copied out of the reader's memory (or taken from the
// stream), and the reader's clean end. Each raster is allocated while the
// reader reads it.
void receiveRasters(const Exchange& x, const Plan& plan, bool inPlace, std::vector<Raster>& rasters)
{
    FrameReader& in = x.in;
    in.setDeadline(FrameReader::Clock::now() + x.limits.deadline);
    step(x.channel, inPlace ? Step::Go : Step::InStream, in);
    // Received in place (a multi_array has no move, a copy would go over all
    // of it again); a failure takes every raster of this file out again.
    const std::size_t before = rasters.size();
    rasters.reserve(before + plan.shapes.size());
    try {
        for (const auto& shape : plan.shapes) {
            rasters.emplace_back(boost::extents[shape.first][shape.second]);
            Raster& raster = rasters.back();
            const FrameKind kind = in.kind();
            if (kind != FrameKind::Raster) {
                throwReported(kind, in, x.reader, x.limits);
            }
            if (inPlace) {
                copyFromReader(x.reader.pid(), in.address(), raster);
            } else {
                in.values(raster.data(), raster.num_elements());
            }
            step(x.channel, Step::Go, in);
        }
        const FrameKind kind = in.kind();
        if (kind != FrameKind::End) {
            throwReported(kind, in, x.reader, x.limits);
        }
        awaitCleanEnd(in, x.reader, x.limits);
    } catch (...) {
        rasters.erase(rasters.begin() + static_cast<std::ptrdiff_t>(before), rasters.end());
        throw;
    }
}

std::string requestFor(const std::set<std::string>& names, const SequenceBudget& held, bool reports)
{
    ReadRequest request;
    request.held = held;
    request.reports = reports;
    request.names = names;
    return encodeRequest(request);
}

// Names a reading for the child forked ahead: its file and its request.
std::string keyOf(const std::string& file, const std::string& request)
{
    return request + file;
}

// The exchange with a reader started for `file`: its hello, the request
// unless it has it, the plan, the admission of its cells and the rasters.
// A broken exchange stops the reader and is thrown as UnsafeReadError.
CellAdmission::Ticket exchangeWith(const Exchange& x, const ReaderHost::Started& started, const std::string& request,
                                   int input, CellAdmission* admission, std::vector<Raster>& rasters,
                                   NetcdfReadListener* listener)
{
    FrameReader& in = x.in;
    try {
        limit(x.reader.pid(), x.limits);
        in.setDeadline(FrameReader::Clock::now() + x.limits.deadline);
        const ReaderHello hello = started.hello ? *started.hello : in.hello();
        if (hello.pid != started.pid) {
            throw FrameError("hello of another process");
        }
        const bool inPlace = mayReadMemoryOf(started.pid, hello.probe);
        const Plan plan = requestPlan(x, started.requestSent ? nullptr : &request, input, rasters, listener);
        // The reader waits, idle, until the cells are admitted; it holds
        // nothing large before but its input.
        CellAdmission::Ticket ticket;
        if (admission != nullptr) {
            std::optional<CellAdmission::Ticket> admitted =
                admission->admit(plan.cells, FrameReader::Clock::now() + x.limits.deadline);
            if (!admitted) {
                x.reader.kill();
                throw NotAdmittedInTime();
            }
            ticket = std::move(*admitted);
        }
        receiveRasters(x, plan, inPlace, rasters);
        return ticket;
    } catch (const FrameError& e) {
        stopAfter(e, x.reader, in, x.limits);
    }
}

CellAdmission::Ticket readInReader(ReaderHost& host, const std::string& file, const std::set<std::string>& names,
                                   CellAdmission* admission, std::vector<Raster>& rasters,
                                   NetcdfReadListener* listener, const ReaderLimits& limits)
{
    const std::string request = requestFor(names, SequenceBudget(rasters), listener != nullptr);
    // Opened here: the reader never names a file. One that cannot be opened
    // fails as the library's open fails, with the error number.
    const UniqueFd input(InputBytes::open(file));

    detail::SocketPair channel = detail::makeSocketPair();
    FrameReader in(channel.parent.get());
    ReaderHost::Started started =
        host.startChild(channel.child.release(), in, limits.deadline, keyOf(file, request));
    // What it wrote on its standard error goes on once it has ended.
    struct Relay {
        ReaderHost& host;
        ReaderHost::Started& started;
        ~Relay() { host.relayErrors(started.pid, started.errors); }
    } relay{host, started};
    OwnedChild reader(OwnedChild::Adopt(), started.pid);
    try {
        return exchangeWith(Exchange{in, channel.parent, reader, limits}, started, request, input.get(), admission,
                            rasters, listener);
    } catch (const UnsafeReadError& e) {
        // What a reader that ended badly learnt of its host's layout goes
        // with that host.
        if (e.reason() != Reason::SetUp) {
            host.renewAfter(started.host);
        }
        throw;
    }
}

} // namespace

UnsafeReadError::UnsafeReadError(Reason reason, std::string detail)
    : std::runtime_error("input rasters could not be read safely"), m_reason(reason), m_detail(std::move(detail))
{
}

std::string readerBeside(const std::string& exeLink)
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink(exeLink.c_str(), path, sizeof path);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) {
        const std::string why = n < 0 ? std::strerror(errno) : "name too long";
        throw std::runtime_error("cannot locate " + std::string(kReaderProgram) + ": " + exeLink + ": " + why);
    }
    const std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + kReaderProgram;
}

std::string readerBesideThisProgram()
{
    return readerBeside("/proc/self/exe");
}

void requireReader(const std::string& reader)
{
    struct stat info;
    if (::stat(reader.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(reader.c_str(), X_OK) != 0) {
        throw std::runtime_error("reader program missing or not executable: " + reader);
    }
}

bool startReadingAhead(ReaderHost& host, const std::string& file, const std::set<std::string>& names, bool reports,
                       const ReaderLimits& limits)
{
    UniqueFd input;
    try {
        input = UniqueFd(InputBytes::open(file));
    } catch (int) {
        return false; // the reading that follows fails as it opens the file
    }
    const std::string request = requestFor(names, SequenceBudget(), reports);
    return host.sendAhead(keyOf(file, request), request, input.get(), FrameReader::Clock::now() + limits.deadline,
                          [&limits](pid_t reader) { limit(reader, limits); });
}

CellAdmission::Ticket readRastersInReader(ReaderHost& host, const std::string& file,
                                          const std::set<std::string>& names, CellAdmission& admission,
                                          std::vector<Raster>& rasters, const ReaderLimits& limits)
{
    return readInReader(host, file, names, &admission, rasters, nullptr, limits);
}

void readRastersInReader(ReaderHost& host, const std::string& file, const std::set<std::string>& names,
                         std::vector<Raster>& rasters, NetcdfReadListener* listener, const ReaderLimits& limits)
{
    readInReader(host, file, names, nullptr, rasters, listener, limits);
}

} // namespace ozk
