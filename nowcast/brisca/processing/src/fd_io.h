#pragma once
// Whole reads and writes on a descriptor, and waiting for one to be
// readable by a deadline; all of them go on after a signal.

#include <chrono>
#include <cstddef>

namespace ozk {
namespace detail {

using Deadline = std::chrono::steady_clock::time_point;

// Writes all `size` bytes; false when the descriptor refused them.
bool writeAll(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes; false at the end of the stream or on an error.
bool readAll(int fd, void* data, std::size_t size);
// Waits until `fd` is readable (or at its end); false when `deadline`
// passed first or polling failed.
bool awaitReadable(int fd, Deadline deadline);

} // namespace detail
} // namespace ozk
