/*
 * Expands one LZ4 block to exactly the size its buffer states. The stated size comes from the
 * input, so it is compared with the most the stored bytes could yield before memory is reserved
 * for it.
 */
#include "lz4_block.h"

#include "dump_error.h"

#include <lz4.h>

#include <limits>

namespace ozk {
namespace dump {

namespace {
// What the library answers for arguments it cannot use.
constexpr int kInvalidArgument = -1;

constexpr std::uint64_t kMaxMatchBytesPerLengthByte = 255;
constexpr std::size_t kMatchSequenceBytes = 3; // token and offset
constexpr std::uint64_t kLongestMatchOfAToken = 4 + 15;
} // namespace

std::uint64_t maxLz4BlockContent(std::size_t storedSize)
{
    // Kept apart because the subtraction below would wrap around for fewer than 3 bytes.
    if (storedSize < kMatchSequenceBytes)
        return storedSize == 0 ? 0 : storedSize - 1;
    return kLongestMatchOfAToken + kMaxMatchBytesPerLengthByte * (storedSize - kMatchSequenceBytes);
}

std::vector<char> decompressLz4Block(const std::string& stored, std::int32_t size)
{
    if (size < 0 || stored.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        static_cast<std::uint64_t>(size) > maxLz4BlockContent(stored.size())) {
        throw DumpError("LZ4 decompression failed: " + std::to_string(kInvalidArgument));
    }
    std::vector<char> expanded(static_cast<std::size_t>(size));
    const int result = LZ4_decompress_safe_partial(stored.data(), expanded.data(),
                                                   static_cast<int>(stored.size()), size, size);
    // The partial decoder returns the count it produced, or a negative number for a malformed
    // block. Asking for 11 bytes of a ten-byte block gives 10, which fails here.
    if (result != size)
        throw DumpError("LZ4 decompression failed: " + std::to_string(result));
    return expanded;
}

} // namespace dump
} // namespace ozk
