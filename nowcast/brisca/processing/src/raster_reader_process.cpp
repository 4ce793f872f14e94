#include <ozk/raster_reader_process.h>

#include <ozk/raster_frames.h>

#include "spawned_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {

namespace {

using detail::SpawnedProcess;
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

void limit(const SpawnedProcess& reader, const ReaderLimits& limits)
{
    // At the soft CPU limit the reader gets SIGXCPU, a second later SIGKILL.
    bool ok = setLimit(reader.pid(), RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);
    if (kReaderAddressSpaceLimited) {
        ok = ok && setLimit(reader.pid(), RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes);
    }
    if (!ok) {
        throw UnsafeReadError(Reason::SetUp, std::string("prlimit: ") + std::strerror(errno));
    }
}

// Lets the reader take its next step.
void go(const UniqueFd& channel)
{
    const char byte = 1;
    ssize_t n = -1;
    do {
        n = ::send(channel.get(), &byte, 1, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        throw FrameError("reader gone", FrameError::Cause::BrokenOff);
    }
}

double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
int awaitEnd(SpawnedProcess& reader, FrameReader::Clock::time_point deadline)
{
    const std::optional<int> status = reader.waitUntil(deadline);
    if (!status) {
        reader.kill();
        throw UnsafeReadError(Reason::Deadline);
    }
    return *status;
}

// After a broken stream: the reader is stopped, and the guard that ended it
// named.
[[noreturn]] void stopAfter(const FrameError& error, SpawnedProcess& reader, const FrameReader& in,
                            const ReaderLimits& limits)
{
    switch (error.cause()) {
    case FrameError::Cause::Deadline: reader.kill(); throw UnsafeReadError(Reason::Deadline);
    case FrameError::Cause::Malformed: reader.kill(); throw UnsafeReadError(Reason::MalformedFrame);
    case FrameError::Cause::BrokenOff: break;
    }
    // It closed its end: it is ending.
    const int status = awaitEnd(reader, in.deadline());
    throw UnsafeReadError(endReason(status, reader.usage(), limits));
}

// After its last frame: the end of the reader's stream, and its exit with
// status 0, both by the step's deadline.
void awaitCleanEnd(FrameReader& in, SpawnedProcess& reader, const ReaderLimits& limits)
{
    in.endOfStream();
    const int status = awaitEnd(reader, in.deadline());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw UnsafeReadError(endReason(status, reader.usage(), limits));
    }
}

// A frame other than the one due: the Status or Failure that the reader
// reported is thrown once it has ended well.
[[noreturn]] void throwReported(FrameKind kind, FrameReader& in, SpawnedProcess& reader,
                                const ReaderLimits& limits)
{
    if (kind == FrameKind::Status) {
        const int status = in.status();
        awaitCleanEnd(in, reader, limits);
        throw status;
    }
    if (kind == FrameKind::Failure) {
        const std::string text = in.failure();
        awaitCleanEnd(in, reader, limits);
        throw ReaderFailure(text);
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
    SpawnedProcess& reader;
    const ReaderLimits& limits;
};

CellAdmission::Ticket receive(const Exchange& x, CellAdmission* admission, std::vector<Raster>& rasters,
                              NetcdfReadListener* listener)
{
    FrameReader& in = x.in;
    in.setDeadline(FrameReader::Clock::now() + x.limits.deadline);
    go(x.channel);
    in.magic();
    FrameKind kind = afterReports(in, listener);
    if (kind != FrameKind::Plan) {
        throwReported(kind, in, x.reader, x.limits);
    }
    const auto shapes = in.plan(SequenceBudget(rasters));
    std::uint64_t cells = 0;
    for (const auto& shape : shapes) {
        cells += std::uint64_t(shape.first) * shape.second;
    }
    // The reader waits, idle, until the cells are admitted; nothing large
    // is allocated before.
    CellAdmission::Ticket ticket = admission != nullptr ? admission->admit(cells) : CellAdmission::Ticket();

    in.setDeadline(FrameReader::Clock::now() + x.limits.deadline);
    go(x.channel);
    // Received in place (a multi_array has no move, a copy would go over all
    // of it again); a failure takes every raster of this file out again.
    const std::size_t before = rasters.size();
    rasters.reserve(before + shapes.size());
    try {
        for (const auto& shape : shapes) {
            kind = in.kind();
            if (kind != FrameKind::Raster) {
                throwReported(kind, in, x.reader, x.limits);
            }
            rasters.emplace_back(boost::extents[shape.first][shape.second]);
            in.values(rasters.back().data(), rasters.back().num_elements());
        }
        kind = in.kind();
        if (kind != FrameKind::End) {
            throwReported(kind, in, x.reader, x.limits);
        }
        awaitCleanEnd(in, x.reader, x.limits);
    } catch (...) {
        rasters.erase(rasters.begin() + static_cast<std::ptrdiff_t>(before), rasters.end());
        throw;
    }
    return ticket;
}

CellAdmission::Ticket readInReader(const std::string& reader, const std::string& file,
                                   const std::set<std::string>& names, CellAdmission* admission,
                                   std::vector<Raster>& rasters, NetcdfReadListener* listener,
                                   const ReaderLimits& limits)
{
    const SequenceBudget held(rasters);
    std::vector<std::string> args{file, std::to_string(held.rasters()), std::to_string(held.cells()),
                                  listener != nullptr ? "1" : "0"};
    args.insert(args.end(), names.begin(), names.end());
    detail::SocketPair channel = detail::makeSocketPair();
    std::unique_ptr<SpawnedProcess> process;
    try {
        process = std::make_unique<SpawnedProcess>(reader, args, channel.child.get());
    } catch (const detail::SpawnSetupError& e) {
        throw UnsafeReadError(Reason::SetUp, e.what());
    }
    channel.child.reset();
    limit(*process, limits);
    FrameReader in(channel.parent.get());
    try {
        return receive(Exchange{in, channel.parent, *process, limits}, admission, rasters, listener);
    } catch (const FrameError& e) {
        stopAfter(e, *process, in, limits);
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

CellAdmission::Ticket readRastersInReader(const std::string& reader, const std::string& file,
                                          const std::set<std::string>& names, CellAdmission& admission,
                                          std::vector<Raster>& rasters, const ReaderLimits& limits)
{
    return readInReader(reader, file, names, &admission, rasters, nullptr, limits);
}

void readRastersInReader(const std::string& reader, const std::string& file, const std::set<std::string>& names,
                         std::vector<Raster>& rasters, NetcdfReadListener* listener, const ReaderLimits& limits)
{
    readInReader(reader, file, names, nullptr, rasters, listener, limits);
}

} // namespace ozk
