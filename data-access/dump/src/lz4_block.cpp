#include "lz4_block.h"

#include "dump_error.h"

#include <lz4.h>

#include <limits>

namespace ozk::dump {

namespace {
// What the library answers for arguments it cannot use.
constexpr int kInvalidArgument = -1;
}

std::vector<char> decompressLz4Block(const std::string& stored, std::int32_t size) {
    if (size < 0 || stored.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DumpError("LZ4 decompression failed: " + std::to_string(kInvalidArgument));
    }
    std::vector<char> expanded(static_cast<std::size_t>(size));
    const int result = LZ4_decompress_safe_partial(stored.data(), expanded.data(), static_cast<int>(stored.size()),
                                                   size, size);
    if (result != size) throw DumpError("LZ4 decompression failed: " + std::to_string(result));
    return expanded;
}

}  // namespace ozk::dump
