/*
 * Loads a whole file into memory, with its size taken from the end position and limited to what an
 * int can count, since the protobuf parser takes its length as an int.
 */
#include "input_file.h"

#include "dump_error.h"

#include <filesystem>
#include <fstream>
#include <limits>

namespace ozk {
namespace dump {

std::vector<char> readInputFile(const std::string& path)
{
    std::error_code ec;
    std::ifstream in;
    // On some platforms a directory opens like a file, so it is ruled out first and reported as an
    // open failure.
    if (!std::filesystem::is_directory(path, ec))
        in.open(path, std::ios::binary | std::ios::ate);
    if (!in.is_open())
        throw DumpError("Failed to open input file " + path + " !");

    const std::streamoff end = in.tellg();
    const DumpError readFailure("Failed to read a payload list from file!");
    if (end < 0 || end > std::numeric_limits<int>::max())
        throw readFailure;

    std::vector<char> bytes(static_cast<std::size_t>(end));
    in.seekg(0);
    if (!in.read(bytes.data(), end) || in.gcount() != end)
        throw readFailure;
    return bytes;
}

} // namespace dump
} // namespace ozk
