#pragma once
// Reading the rasters of a file in a separate, short-lived process: a file
// that crashes the NetCDF or HDF5 library, makes it allocate without end or
// hang ends only that process.
//
//   #include <ozk/raster_reader_process.h>   (target ozk_reader)
//
// The process is a reader child that a reader host (ozk/reader_host.h)
// starts for the file, a child of the caller. The caller limits it (and
// makes it the first process the kernel ends under memory pressure), then
// sends the request with the opened file (ozk/reader_request.h); the reader
// reads the file and sends the reports if asked and the plan of the
// rasters. Once the cells are admitted (within the step's deadline) the
// reader reads the rasters, and the caller copies each out
// of the reader's memory while the reader waits (or, where a security
// policy refuses that, takes its values from the stream; see
// ozk/raster_frames.h). The sequence bounds count the rasters and cells
// already held, as in readNetcdfRasters.

#include <ozk/cell_admission.h>
#include <ozk/netcdf_raster.h>
#include <ozk/reader_host.h>
#include <ozk/sanitizer_build.h>
#include <ozk/unsafe_read_error.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozk {

struct ReaderLimits {
    std::uint64_t addressSpaceBytes;    // RLIMIT_AS; not set under AddressSanitizer
    std::uint64_t cpuSeconds;           // RLIMIT_CPU
    std::chrono::milliseconds deadline; // wall clock of each step, enforced by the caller
};

// AddressSanitizer reserves terabytes of address space for its shadow
// memory: under it the address-space limit would stop every reader, and is
// not set.
constexpr bool kReaderAddressSpaceLimited = !kAddressSanitizer;

// Generous for the largest admitted input: the reader holds two raster
// buffers of at most kMaxSequenceCells doubles (512 MiB) each besides the
// libraries' buffers, and reads a body of 1 MiB that inflates to the whole
// bound in about two seconds of CPU time.
constexpr ReaderLimits kReaderLimits = {std::uint64_t(4) << 30, 20, std::chrono::seconds(30)};

// The program name of the reader host, installed beside the service.
constexpr const char* kReaderProgram = "brisca_reader";

// A failure the reader reported, in the words this process gives it
// (failureText in ozk/raster_frames.h): the size bound, no memory, ...
class ReaderFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cells a reader planned were not admitted within the step's deadline:
// the reading holds nothing, and its reader was stopped.
class NotAdmittedInTime : public std::runtime_error {
public:
    NotAdmittedInTime() : std::runtime_error("input rasters not admitted in time") { }
};

// kReaderProgram in the directory of the executable that `exeLink` (a
// link such as /proc/self/exe) points to. Throws std::runtime_error when
// the link cannot be read: the reader is never looked for elsewhere.
std::string readerBeside(const std::string& exeLink);
// kReaderProgram in the directory of the running executable.
std::string readerBesideThisProgram();
// Throws std::runtime_error naming `reader` unless it is a regular file
// that this process may execute.
void requireReader(const std::string& reader);

// Appends the rasters of the variables named in `names` of `file`, read by
// a reader child of `host`, to `rasters`. Their cells are admitted by
// `admission` before the reader allocates for the rasters or any raster is
// allocated here; the returned ticket holds them. Throws the NetCDF status
// (int) or ReaderFailure that the reader reported, UnsafeReadError for a
// reader (or host) that did not end well, NotAdmittedInTime when the cells
// were not admitted within the step's deadline, and std::system_error when
// the exchange cannot be set up. After a failure `rasters` holds what it held
// before, and no reader child is left.
CellAdmission::Ticket readRastersInReader(ReaderHost& host, const std::string& file,
                                          const std::set<std::string>& names, CellAdmission& admission,
                                          std::vector<Raster>& rasters,
                                          const ReaderLimits& limits = kReaderLimits);

// Has the child that `host` forked ahead (ReaderHost::forkFor), limited by
// `limits`, start on `file` as the first file read: it opens the file and
// plans while the caller goes on, and the readRastersInReader that follows
// for the same file, names and reports (`reports`: a listener is given)
// takes it. False when there is no such child.
bool startReadingAhead(ReaderHost& host, const std::string& file, const std::set<std::string>& names, bool reports,
                       const ReaderLimits& limits = kReaderLimits);

// The same without admission, for a single reading program; the reader's
// reports of what it finds go to `listener` (none: not asked for).
void readRastersInReader(ReaderHost& host, const std::string& file, const std::set<std::string>& names,
                         std::vector<Raster>& rasters, NetcdfReadListener* listener,
                         const ReaderLimits& limits = kReaderLimits);

} // namespace ozk
