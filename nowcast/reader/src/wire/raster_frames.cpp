/*
 * Turns a reader's results into a stream of frames and back. After the hello, FrameWriter puts a
 * kind word ahead of each frame's fields, in the machine's own byte order, and returns false once
 * a write fails. FrameReader must be called in step with it: hello first, then kind and the method
 * that takes that kind's fields, since a frame carries no total length by which to skip it. It
 * throws FrameError on bad or missing data, and its waits share one deadline. Exceptions cross as
 * a FailureReport, made by failureOf and turned back into words by failureText.
 */
#include <ozk/raster_frames.h>

#include <ozk/fd_io.h>
#include <ozk/reader_sandbox.h>

#include "reader/raster_buffer.h"

#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>

namespace ozk {

static_assert(kMaxReportName == NC_MAX_NAME, "a report carries any NetCDF name");

namespace {
// Read by the caller to learn whether it may read the reader's memory.
const std::uint32_t kProbe = kFrameMagic;
// The largest error number of the kernel; NetCDF's statuses are smaller.
constexpr std::int32_t kMaxErrorNumber = 4095;
} // namespace

// Builds the matching exception again just for its text, so the words are kept in one place. The
// step is cast unchecked here; for a received report FrameReader::failure has checked it.
std::string failureText(const FailureReport& report)
{
    switch (report.kind) {
    case FailureKind::SizeLimit: return RasterSizeError().what();
    case FailureKind::OutOfMemory: return std::bad_alloc().what();
    case FailureKind::MapFailed: return detail::MapFailure(report.error).what();
    case FailureKind::SandboxRefused: return SandboxError(static_cast<SandboxStep>(report.step), report.error).what();
    case FailureKind::Unexpected: break;
    }
    return "the reader failed";
}

FailureReport failureOf(const std::exception& e)
{
    // The first matching type decides. An exception of none of these types leaves the report as
    // constructed, and its own text is not carried over.
    FailureReport report;
    if (dynamic_cast<const RasterSizeError*>(&e) != nullptr) {
        report.kind = FailureKind::SizeLimit;
    } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        report.kind = FailureKind::OutOfMemory;
    } else if (const auto* map = dynamic_cast<const detail::MapFailure*>(&e)) {
        report.kind = FailureKind::MapFailed;
        report.error = map->code().value();
    } else if (const auto* sandbox = dynamic_cast<const SandboxError*>(&e)) {
        report.kind = FailureKind::SandboxRefused;
        report.step = static_cast<std::int32_t>(sandbox->step());
        report.error = sandbox->error();
    }
    return report;
}

bool FrameWriter::hello(int pid)
{
    const std::uint32_t words[2] = {kFrameMagic, static_cast<std::uint32_t>(std::int32_t(pid))};
    // The address means something only in this process; it is widened to 64 bits to give the field
    // a fixed size. The hello is 16 bytes: 4 for the magic number, 4 for the pid, 8 for this.
    const auto probe = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&kProbe));
    return put(words, sizeof words) && put(&probe, sizeof probe);
}

bool FrameWriter::plan(const std::vector<RasterSlot>& slots)
{
    // Two slots make 44 bytes: 4 for the kind, 8 for the count and 16 for each shape.
    const std::uint64_t count = slots.size();
    if (!kind(FrameKind::Plan) || !put(&count, sizeof count)) {
        return false;
    }
    for (const RasterSlot& slot : slots) {
        const std::uint64_t shape[2] = {slot.rows, slot.columns};
        if (!put(shape, sizeof shape)) {
            return false;
        }
    }
    return true;
}

// Sends where the raster lies, not its values: 12 bytes whatever its size. The values must stay
// mapped and unchanged until the other side has copied them.
bool FrameWriter::raster(const double* values)
{
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(values));
    return kind(FrameKind::Raster) && put(&address, sizeof address);
}

// Sends the values themselves under the same kind as the address form, without a count. The
// receiver must know which form is in use, and take the count from the plan.
bool FrameWriter::raster(const double* values, std::size_t count)
{
    return kind(FrameKind::Raster) && put(values, count * sizeof(double));
}

// Meant for a failing status: FrameReader::status refuses 0.
bool FrameWriter::status(int status)
{
    const std::int32_t value = status;
    return kind(FrameKind::Status) && put(&value, sizeof value);
}

bool FrameWriter::failure(const FailureReport& report)
{
    const auto kindValue = static_cast<std::uint32_t>(report.kind);
    // Step before error, the order in which FrameReader::failure takes them.
    const std::int32_t values[2] = {report.step, report.error};
    return kind(FrameKind::Failure) && put(&kindValue, sizeof kindValue) && put(values, sizeof values);
}

bool FrameWriter::end()
{
    return kind(FrameKind::End);
}

bool FrameWriter::variable(const std::string& name, int type, int ndims, int natts)
{
    const std::int32_t values[3] = {type, ndims, natts};
    // The parameter hides the method of the same name, hence this->.
    return kind(FrameKind::Variable) && this->name(name) && put(values, sizeof values);
}

bool FrameWriter::dimension(const std::string& name, int dimid, std::uint64_t length)
{
    const std::int32_t id = dimid;
    return kind(FrameKind::Dimension) && this->name(name) && put(&id, sizeof id) &&
           put(&length, sizeof length);
}

bool FrameWriter::name(const std::string& name)
{
    // A longer name is cut, so the length stays within the limit that FrameReader::text accepts.
    const std::uint32_t length =
        static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), kMaxReportName));
    return put(&length, sizeof length) && put(name.data(), length);
}

bool FrameWriter::kind(FrameKind kind)
{
    const auto value = static_cast<std::uint32_t>(kind);
    return put(&value, sizeof value);
}

bool FrameWriter::put(const void* data, std::size_t size)
{
    return detail::writeAll(m_fd, data, size);
}

ReaderHello FrameReader::hello()
{
    if (u32() != kFrameMagic) {
        throw FrameError("not a raster stream");
    }
    ReaderHello hello;
    hello.pid = i32();
    hello.probe = u64();
    return hello;
}

FrameKind FrameReader::kind()
{
    const std::uint32_t value = u32();
    // The range is tested before the cast, so a kind added after Dimension must also widen this
    // test.
    if (value < static_cast<std::uint32_t>(FrameKind::Plan) ||
        value > static_cast<std::uint32_t>(FrameKind::Dimension)) {
        throw FrameError("unknown frame");
    }
    return static_cast<FrameKind>(value);
}

// The budget comes by value: the shapes draw on this method's copy, not on the caller's object.
std::vector<std::pair<std::size_t, std::size_t>> FrameReader::plan(SequenceBudget budget)
{
    const std::uint64_t count = u64();
    // Tested before the reserve below, so a wild count cannot ask for a huge allocation.
    if (count > kMaxSequenceRasters) {
        throw FrameError("plan beyond the bounds");
    }
    std::vector<std::pair<std::size_t, std::size_t>> shapes;
    shapes.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t rows = u64();
        const std::uint64_t columns = u64();
        try {
            // Each shape is held against what the earlier ones left. The size error is turned into
            // a FrameError because here it tells of a bad stream; left as it is, failureOf would
            // report it as SizeLimit.
            budget.reserve(1, rows, columns);
        } catch (const RasterSizeError&) {
            throw FrameError("plan beyond the bounds");
        }
        shapes.emplace_back(rows, columns);
    }
    return shapes;
}

std::uint64_t FrameReader::address()
{
    return u64();
}

// The buffer must hold count values: a raster of 100 by 200 takes 160000 bytes from the stream.
void FrameReader::values(double* values, std::size_t count)
{
    take(values, count * sizeof(double));
}

int FrameReader::status()
{
    const std::int32_t status = i32();
    // System errors are positive and NetCDF's own negative, so both signs pass; 0 means success
    // and has no place in a failing status.
    if (status == 0 || status < -kMaxErrorNumber || status > kMaxErrorNumber) {
        throw FrameError("status out of range");
    }
    return status;
}

FailureReport FrameReader::failure()
{
    FailureReport report;
    const std::uint32_t kind = u32();
    report.step = i32();
    report.error = i32();
    // Fields that a kind does not use must be 0. MapFailed with error 12 and step 0 passes; the
    // same with step 1 is refused, as is SizeLimit with any error.
    const bool withError = kind == static_cast<std::uint32_t>(FailureKind::MapFailed) ||
                           kind == static_cast<std::uint32_t>(FailureKind::SandboxRefused);
    const bool withStep = kind == static_cast<std::uint32_t>(FailureKind::SandboxRefused);
    if (kind < static_cast<std::uint32_t>(FailureKind::SizeLimit) ||
        kind > static_cast<std::uint32_t>(FailureKind::Unexpected) ||
        (withError ? report.error <= 0 || report.error > kMaxErrorNumber : report.error != 0) ||
        (withStep ? !isSandboxStep(report.step) : report.step != 0)) {
        throw FrameError("failure out of the list");
    }
    report.kind = static_cast<FailureKind>(kind);
    return report;
}

void FrameReader::variable(NetcdfReadListener& listener)
{
    // All fields are taken before the listener is called, so a frame that breaks off reports
    // nothing.
    const std::string name = text(kMaxReportName);
    const int type = i32();
    const int ndims = i32();
    const int natts = i32();
    listener.variable(name, type, ndims, natts);
}

void FrameReader::dimension(NetcdfReadListener& listener)
{
    const std::string name = text(kMaxReportName);
    const int dimid = i32();
    const std::uint64_t length = u64();
    listener.dimension(name, dimid, static_cast<std::size_t>(length));
}

// Succeeds only when the stream closes with nothing more in it. The end shows only once every copy
// of the writing end is closed, so a copy left open elsewhere runs this into the deadline.
void FrameReader::endOfStream()
{
    char byte = 0;
    for (;;) {
        if (!await()) {
            throw FrameError("stream not ended in time", FrameError::Cause::Deadline);
        }
        const ssize_t n = ::read(m_fd, &byte, 1);
        if (n == 0) {
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        throw FrameError(n > 0 ? "data after the last frame" : "read failed",
                         n > 0 ? FrameError::Cause::Malformed : FrameError::Cause::BrokenOff);
    }
}

std::uint32_t FrameReader::u32()
{
    std::uint32_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::uint64_t FrameReader::u64()
{
    std::uint64_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::int32_t FrameReader::i32()
{
    std::int32_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::string FrameReader::text(std::uint32_t limit)
{
    const std::uint32_t length = u32();
    // Tested before the string is made, so the stream cannot choose the size of the allocation
    // beyond the limit.
    if (length > limit) {
        throw FrameError("text too long");
    }
    std::string text(length, '\0');
    take(&text[0], length);
    return text;
}

// The deadline is a point in time and is not renewed by progress: a sender that gives one byte at
// a time gets no longer in all. A size of 0, as for an empty name, reads and waits for nothing.
void FrameReader::take(void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (!await()) {
            throw FrameError("stream stalled past its deadline", FrameError::Cause::Deadline);
        }
        const ssize_t n = ::read(m_fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An end of stream here falls inside a field, so it counts as broken off just as an error
        // does.
        if (n <= 0) {
            throw FrameError("stream broke off", FrameError::Cause::BrokenOff);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool FrameReader::await()
{
    return detail::awaitReadable(m_fd, m_deadline);
}

} // namespace ozk
