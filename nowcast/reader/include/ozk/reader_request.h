#pragma once
// What a caller sends to its reader child over their stream socket: the
// request, which is also the go of the first step and carries the input
// file's descriptor, and a step before each later one.
//
//   #include <ozk/reader_request.h>      (target ozk_reader)
//
//   request  u8 1 with SCM_RIGHTS of the input's descriptor,
//            u32 size <= kMaxRequestBytes, then size bytes:
//            u64 held rasters, u64 held cells, u32 reports (0 or 1),
//            u32 count, count x (u32 length, name)
//   step     u8 Step, with SCM_RIGHTS of at most two descriptors
//
// Numbers are in host byte order: both ends run on one machine. The caller
// opens the input; the reader never names a file.

#include <ozk/fd_io.h>
#include <ozk/netcdf_raster.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace ozk {

constexpr std::uint32_t kMaxRequestBytes = std::uint32_t(1) << 20;

struct ReadRequest {
    SequenceBudget held;
    bool reports = false;
    std::set<std::string> names;
};

// The request's bytes as sent; throws std::length_error when they would
// exceed kMaxRequestBytes.
std::string encodeRequest(const ReadRequest& request);

// What the reader is to do next.
enum class Step : char {
    Go = 1,       // take the next step; as the first step after the plan:
                  // hand the rasters over in place
    InStream = 2, // as the first step after the plan: hand the rasters over
                  // in the stream
};

// Descriptors passed with a message: at most two, -1 for none.
struct Passed {
    Passed(int first = -1, int second = -1) : first(first), second(second) { }
    int first;
    int second;
};

// The caller's side. Sends `bytes` (the whole of one message) on `fd`,
// with the descriptors `passed`, waiting for room in the socket until
// `deadline` at the latest. False when the peer is gone or the deadline
// passed first.
bool sendMessage(int fd, const std::string& bytes, Passed passed, detail::Deadline deadline);
bool sendStep(int fd, Step step, Passed passed, detail::Deadline deadline);
inline bool sendGo(int fd, Passed passed, detail::Deadline deadline)
{
    return sendStep(fd, Step::Go, passed, deadline);
}

// The reader's side. Waits for a step; none when the caller is gone or sent
// something else. The descriptors passed with it are stored in *passed and
// *second (-1 when none), close-on-exec; any not asked for is closed.
std::optional<Step> awaitStep(int fd, int* passed = nullptr, int* second = nullptr);
// Waits for Step::Go.
bool awaitGo(int fd, int* passed = nullptr, int* second = nullptr);
// Waits for the request and the input's descriptor passed with it; false
// when the caller is gone, passed no descriptor or the request is
// malformed.
bool awaitRequest(int fd, ReadRequest& request, detail::UniqueFd& input);

} // namespace ozk
