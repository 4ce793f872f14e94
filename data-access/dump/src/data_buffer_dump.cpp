/*
 * Turns one sweep buffer of a payload list into three files: the stored block, its expanded bytes
 * and the samples as text. Control runs from the descriptor lookup through the label and format
 * checks to decompression, and only then to the file writers, so a buffer that fails early leaves
 * no files behind. Problems that concern one buffer are reported on standard error and by the
 * return value, while a format or decompression failure is thrown and ends the whole run.
 */
#include "data_buffer_dump.h"

#include "lz4_block.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

namespace ozk {
namespace dump {

// The label is appended to "SWEEP<index>-", so a "/" would turn the name into a path through
// another directory, and a NUL would cut the name short where it is passed on as a C string. Names
// such as "..x" pass.
bool isSafeLabel(const std::string& label)
{
    return label != "." && label != ".." && label.find('/') == std::string::npos &&
        label.find('\0') == std::string::npos;
}

namespace {

// The order of the checks decides the message: a big endian 8-bit buffer is reported for its
// endianness.
void checkBufferFormat(const ozk::pb::DataBuffer& buffer)
{
    if (buffer.endian() != ozk::pb::DataBuffer::LITTLE)
        throw DumpError("Only little endian handled!");
    if (buffer.type() != ozk::pb::DataBuffer::UINT16)
        throw DumpError("Only 16-bit integer types handled!");
    if (buffer.compression() != ozk::pb::DataBuffer::LZ4)
        throw DumpError("Only LZ4 compression handled!");
}

// Creates or truncates the file and fills it with `write(stream)`. A file that
// cannot be created or written whole is named on standard error.
template <typename Write>
bool writeFile(const std::string& path, Write write)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        write(out);
    // Closing flushes what is still buffered, so a full disk may show up only here; the stream is
    // therefore tested again afterwards.
    if (out)
        out.close();
    if (!out) {
        std::cerr << "Failed to write output file " << path << " !" << std::endl;
        return false;
    }
    return true;
}

void writeBytes(std::ostream& out, const char* bytes, std::size_t size)
{
    // An empty vector may return a null data pointer, which is kept away from the stream.
    if (size != 0)
        out.write(bytes, static_cast<std::streamsize>(size));
}

// Text is written in pieces of about this size.
constexpr std::size_t kTextPiece = std::size_t{1} << 16;
constexpr std::size_t kLongestSampleLine = 7; // "-32768\n"

// Little-endian 16-bit samples as signed decimals, one per line; an odd last
// byte is left out.
void writeSamplesAsText(std::ostream& out, const std::vector<char>& bytes)
{
    // Before each sample fewer than 65536 bytes are in use, so at least 8 are free and the longest
    // line of 7 always fits, newline included.
    std::vector<char> piece(kTextPiece + kLongestSampleLine);
    std::size_t used = 0;
    // Writing the bound as k + 1 keeps it correct for an empty vector, where size() - 1 would wrap
    // around. A failed stream ends the loop early.
    for (std::size_t k = 0; k + 1 < bytes.size() && out; k += 2) {
        // Going through unsigned char prevents sign extension from a negative char. The bytes 0x40
        // 0x9C give 0x9C40 = 40000, which becomes -25536 as a signed sample.
        const auto low = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[k]));
        const auto high = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[k + 1]));
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        char* const end = std::to_chars(piece.data() + used, piece.data() + piece.size(), sample).ptr;
        *end = '\n';
        used = static_cast<std::size_t>(end + 1 - piece.data());
        if (used >= kTextPiece) {
            writeBytes(out, piece.data(), used);
            used = 0;
        }
    }
    writeBytes(out, piece.data(), used);
}

} // namespace
} // namespace dump
} // namespace ozk

// The two skips differ in their result: an unknown descriptor counts as success, an unusable label
// as failure, which the program turns into exit status 1.
bool dump_sweep_data(const std::string& out_dir, MomentDescriptorTable& descriptors,
                     const ozk::pb::MomentSweepData& data, unsigned long sweep_index)
{
    using namespace ozk::dump;
    const auto found = descriptors.find(data.moment_descriptor_ref());
    if (found == descriptors.end()) {
        std::cerr << "Skipping sweep, no moment descriptor found!" << std::endl;
        return true;
    }
    const std::string& label = found->second.data_descriptor().label();
    if (!isSafeLabel(label)) {
        std::cerr << "Skipping sweep, data label not usable in a file name!" << std::endl;
        return false;
    }

    const ozk::pb::DataBuffer& buffer = data.data();
    checkBufferFormat(buffer);
    const std::string& stored = buffer.data();
    const std::vector<char> expanded = decompressLz4Block(stored, buffer.uncompressed_size());

    const std::string base = out_dir + "/SWEEP" + std::to_string(sweep_index) + "-" + label;
    // The results are joined with &=, which does not short-circuit, so a failed file does not keep
    // the next ones from being written.
    bool written = writeFile(base + ".compressed",
                             [&](std::ostream& out) { writeBytes(out, stored.data(), stored.size()); });
    written &= writeFile(base + ".uncompressed",
                         [&](std::ostream& out) { writeBytes(out, expanded.data(), expanded.size()); });
    written &= writeFile(base + ".uncompressed-ascii",
                         [&](std::ostream& out) { writeSamplesAsText(out, expanded); });
    return written;
}

void dump_ray_data(const std::string&, MomentDescriptorTable&, const ozk::pb::MomentRayData&, unsigned long)
{
    throw ozk::dump::DumpError("Not implemented!");
}
