// Bounded decompression of one LZ4 block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozk {
namespace dump {

// The most bytes an LZ4 block of `storedSize` bytes can expand to. A sequence
// is a token, literals, a 2-byte offset and a match of 4 + 15 bytes plus up to
// 255 per further length byte; literals expand 1:1. The largest expansion is
// one sequence with a full match token, its offset and every remaining byte a
// length byte of 255: 19 + 255 * (storedSize - 3) = 255 * storedSize - 746.
// A block of fewer than 3 bytes holds no match: at most storedSize - 1 literals.
std::uint64_t maxLz4BlockContent(std::size_t storedSize);

// Expands the first `size` bytes of the block's content into a buffer of exactly
// that size, reading no further than the stored bytes. Throws DumpError
// "LZ4 decompression failed: <result>" when the block is malformed or holds fewer
// than `size` bytes, and with the result -1 before allocating anything for a
// negative size or one beyond maxLz4BlockContent of the stored bytes.
std::vector<char> decompressLz4Block(const std::string& stored, std::int32_t size);

} // namespace dump
} // namespace ozk
