// Reading a whole input file into memory.
#pragma once

#include <string>
#include <vector>

namespace ozk {
namespace dump {

// The bytes of the file. Throws DumpError when it cannot be opened, and with the
// payload-list read failure when it is larger than a signed 32-bit count or
// cannot be read whole.
std::vector<char> readInputFile(const std::string& path);

} // namespace dump
} // namespace ozk
