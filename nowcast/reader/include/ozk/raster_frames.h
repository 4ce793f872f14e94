#pragma once
// The framed form in which a reader child hands the rasters of one file to
// its caller, over a stream. Both ends run on one machine: numbers are in
// host byte order.
//
//   #include <ozk/raster_frames.h>       (target ozk_reader)
//
//   hello: u32 kFrameMagic, i32 pid of the reader, u64 address of a u32
//          kFrameMagic in the reader's memory
//   frames, each a u32 FrameKind and its payload:
//     Variable   u32 length <= kMaxReportName, name, i32 type, i32 ndims, i32 natts
//     Dimension  u32 length <= kMaxReportName, name, i32 dimid, u64 length
//     Plan     u64 count, then count x (u64 rows, u64 columns)
//     Raster   u64 address of the next planned raster in the reader's
//              memory, rows x columns doubles, row after row; asked for the
//              values in the stream, those doubles themselves
//     Status   i32 NetCDF status or error number, not 0  (last frame)
//     Failure  u32 FailureKind, i32 step, i32 error number (last frame)
//     End      nothing                                 (last frame)
//
// The reader sends the hello as soon as it exists; by reading the u32 at
// the address it names the caller learns whether it may read the reader's
// memory (process_vm_readv). After the caller's request
// (ozk/reader_request.h) the reader sends a Plan (or a Status or Failure);
// asked for reports, it sends a Variable or Dimension frame before the Plan
// for each report of a NetcdfReadListener, in the order of the calls. The
// caller's next step says how the rasters are handed over:
//   Go        in place: the reader reads each raster into one of two
//             buffers of its own and sends its address; it reads the raster
//             after next into the same buffer only after the caller's go,
//             by which the caller has copied the raster out of the reader's
//             memory;
//   InStream  in the stream: the reader sends each raster's values and
//             waits for the caller's go before it reads the next.
// After the caller's go for every raster it sends End (or a Status or
// Failure in between).
//
// Nothing a reader sends is text for a person but the names of its
// reports: a failure is a kind from a closed list, whose text the caller
// composes (failureText).

#include <ozk/netcdf_raster.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozk {

constexpr std::uint32_t kFrameMagic = 0x5244524fu;

// What the hello says.
struct ReaderHello {
    int pid = 0;
    std::uint64_t probe = 0; // where the reader holds a kFrameMagic
};
// The longest name of a NetCDF variable or dimension (NC_MAX_NAME).
constexpr std::uint32_t kMaxReportName = 256;

// Why a reader failed, from a closed list.
enum class FailureKind : std::uint32_t {
    SizeLimit = 1,      // the rasters exceed the sequence bounds
    OutOfMemory = 2,    // an allocation was refused
    MapFailed = 3,      // a raster buffer could not be mapped (error)
    SandboxRefused = 4, // a step of entering the sandbox failed (step, error)
    Unexpected = 5,     // any other exception
};

struct FailureReport {
    FailureKind kind = FailureKind::Unexpected;
    std::int32_t step = 0;  // SandboxRefused: the SandboxStep
    std::int32_t error = 0; // MapFailed, SandboxRefused: the error number
};

// The text of a reported failure, as the same failure in this process
// words it ("std::bad_alloc", "mmap: Cannot allocate memory", ...).
std::string failureText(const FailureReport& report);

// The report of an exception thrown while reading.
FailureReport failureOf(const std::exception& e);

enum class FrameKind : std::uint32_t {
    Plan = 1,
    Raster = 2,
    Status = 3,
    Failure = 4,
    End = 5,
    Variable = 6,
    Dimension = 7
};

// Writes frames to a descriptor; false once a write failed.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : m_fd(fd) { }
    bool hello(int pid);
    bool plan(const std::vector<RasterSlot>& slots);
    bool raster(const double* values); // its address
    bool raster(const double* values, std::size_t count);
    bool status(int status);
    bool failure(const FailureReport& report);
    bool end();
    bool variable(const std::string& name, int type, int ndims, int natts);
    bool dimension(const std::string& name, int dimid, std::uint64_t length);

private:
    bool name(const std::string& name);
    bool kind(FrameKind kind);
    bool put(const void* data, std::size_t size);

    int m_fd;
};

// Thrown when the stream breaks off, stalls past its deadline or is not in
// the framed form.
class FrameError : public std::runtime_error {
public:
    enum class Cause { Malformed, BrokenOff, Deadline };
    explicit FrameError(const std::string& what, Cause cause = Cause::Malformed)
        : std::runtime_error(what), m_cause(cause)
    {
    }
    Cause cause() const { return m_cause; }

private:
    Cause m_cause;
};

// Reads frames from a descriptor, each read bounded by a deadline.
class FrameReader {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameReader(int fd) : m_fd(fd) { }
    int fd() const { return m_fd; }
    void setDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    Clock::time_point deadline() const { return m_deadline; }

    ReaderHello hello();
    FrameKind kind();
    // The values of a Raster frame that carries them.
    // The payload of a Raster frame: the address, or the values.
    std::uint64_t address();
    void values(double* values, std::size_t count);
    // The shapes of a Plan, checked against the sequence bounds from what
    // `held` counts.
    std::vector<std::pair<std::size_t, std::size_t>> plan(SequenceBudget held = SequenceBudget());
    // The payload of a Status frame: a failure status, never 0.
    int status();
    // The payload of a Failure frame, checked against the closed list.
    FailureReport failure();
    // The payload of a Variable or Dimension frame, handed to `listener`.
    void variable(NetcdfReadListener& listener);
    void dimension(NetcdfReadListener& listener);
    // Waits for the end of the stream.
    void endOfStream();

private:
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32();
    std::string text(std::uint32_t limit);
    void take(void* data, std::size_t size);
    // Waits for input until the deadline; false when it passed.
    bool await();

    int m_fd;
    Clock::time_point m_deadline = Clock::time_point::max();
};

} // namespace ozk
