#include <ozk/raster_reader_process.h>

#include <ozk/raster_frames.h>

#include "spawned_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {

namespace {

using detail::SpawnedProcess;
using detail::UniqueFd;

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
        throw UnsafeReadError();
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
        throw FrameError("reader gone");
    }
}

// After its last frame: the end of the reader's stream, and its exit with
// status 0.
void awaitCleanEnd(FrameReader& in, SpawnedProcess& reader)
{
    in.endOfStream();
    const int status = reader.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw UnsafeReadError();
    }
}

// A frame other than the one due: the Status or Failure that the reader
// reported is thrown once it has ended well.
[[noreturn]] void throwReported(FrameKind kind, FrameReader& in, SpawnedProcess& reader)
{
    if (kind == FrameKind::Status) {
        const int status = in.status();
        awaitCleanEnd(in, reader);
        throw status;
    }
    if (kind == FrameKind::Failure) {
        const std::string text = in.failure();
        awaitCleanEnd(in, reader);
        throw ReaderFailure(text);
    }
    throw FrameError("frame out of order");
}

CellAdmission::Ticket receive(FrameReader& in, const UniqueFd& channel, SpawnedProcess& reader,
                              CellAdmission& admission, std::vector<Raster>& rasters,
                              const ReaderLimits& limits)
{
    in.setDeadline(FrameReader::Clock::now() + limits.deadline);
    go(channel);
    in.magic();
    FrameKind kind = in.kind();
    if (kind != FrameKind::Plan) {
        throwReported(kind, in, reader);
    }
    const auto shapes = in.plan();
    std::uint64_t cells = 0;
    for (const auto& shape : shapes) {
        cells += std::uint64_t(shape.first) * shape.second;
    }
    // The reader waits, idle, until the cells are admitted; nothing large
    // is allocated before.
    CellAdmission::Ticket ticket = admission.admit(cells);

    in.setDeadline(FrameReader::Clock::now() + limits.deadline);
    go(channel);
    // Received in place (a multi_array has no move, a copy would go over all
    // of it again); a failure takes every raster of this file out again.
    const std::size_t before = rasters.size();
    rasters.reserve(before + shapes.size());
    try {
        for (const auto& shape : shapes) {
            kind = in.kind();
            if (kind != FrameKind::Raster) {
                throwReported(kind, in, reader);
            }
            rasters.emplace_back(boost::extents[shape.first][shape.second]);
            in.values(rasters.back().data(), rasters.back().num_elements());
        }
        kind = in.kind();
        if (kind != FrameKind::End) {
            throwReported(kind, in, reader);
        }
        awaitCleanEnd(in, reader);
    } catch (...) {
        rasters.erase(rasters.begin() + static_cast<std::ptrdiff_t>(before), rasters.end());
        throw;
    }
    return ticket;
}

} // namespace

UnsafeReadError::UnsafeReadError() : std::runtime_error("input rasters could not be read safely") { }

std::string readerBesideThisProgram()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
    return self.substr(0, self.rfind('/') + 1) + kReaderProgram;
}

CellAdmission::Ticket readRastersInReader(const std::string& reader, const std::string& file,
                                          const std::set<std::string>& names, CellAdmission& admission,
                                          std::vector<Raster>& rasters, const ReaderLimits& limits)
{
    std::vector<std::string> args{file};
    args.insert(args.end(), names.begin(), names.end());
    detail::SocketPair channel = detail::makeSocketPair();
    SpawnedProcess process(reader, args, channel.child.get());
    channel.child.reset();
    try {
        limit(process, limits);
        FrameReader in(channel.parent.get());
        return receive(in, channel.parent, process, admission, rasters, limits);
    } catch (const FrameError&) {
        throw UnsafeReadError();
    }
}

} // namespace ozk
