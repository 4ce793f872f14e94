// Bounded decompression of one LZ4 block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ozk::dump {

// Expands the first `size` bytes of the block's content into a buffer of exactly
// that size, reading no further than the stored bytes. Throws DumpError
// "LZ4 decompression failed: <result>" when the block is malformed or holds fewer
// than `size` bytes, and for a negative size before allocating anything.
std::vector<char> decompressLz4Block(const std::string& stored, std::int32_t size);

}  // namespace ozk::dump
