#include "data_buffer_dump.h"

#include "lz4_block.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

namespace ozk::dump {

bool isSafeLabel(const std::string& label) {
    return label != "." && label != ".." && label.find('/') == std::string::npos &&
           label.find('\0') == std::string::npos;
}

namespace {

void checkBufferFormat(const ozk::pb::DataBuffer& buffer) {
    if (buffer.endian() != ozk::pb::DataBuffer::LITTLE) throw DumpError("Only little endian handled!");
    if (buffer.type() != ozk::pb::DataBuffer::UINT16) throw DumpError("Only 16-bit integer types handled!");
    if (buffer.compression() != ozk::pb::DataBuffer::LZ4) throw DumpError("Only LZ4 compression handled!");
}

// Creates or truncates the file and writes the bytes; a file that cannot be
// created is left out without a word.
void writeFile(const std::string& path, const char* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes, static_cast<std::streamsize>(size));
}

// Little-endian 16-bit samples as signed decimals, one per line; an odd last
// byte is left out.
std::string samplesAsText(const std::vector<char>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
        const auto low = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[k]));
        const auto high = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[k + 1]));
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        text += std::to_string(sample);
        text += '\n';
    }
    return text;
}

}  // namespace
}  // namespace ozk::dump

void dump_sweep_data(const std::string& out_dir, MomentDescriptorTable& descriptors,
                     const ozk::pb::MomentSweepData& data, unsigned long sweep_index) {
    using namespace ozk::dump;
    const auto found = descriptors.find(data.moment_descriptor_ref());
    if (found == descriptors.end()) {
        std::cerr << "Skipping sweep, no moment descriptor found!" << std::endl;
        return;
    }
    const std::string& label = found->second.data_descriptor().label();
    if (!isSafeLabel(label)) {
        std::cerr << "Skipping sweep, data label not usable in a file name!" << std::endl;
        return;
    }

    const ozk::pb::DataBuffer buffer = data.data();
    checkBufferFormat(buffer);
    const std::vector<char> expanded = decompressLz4Block(buffer.data(), buffer.uncompressed_size());

    const std::string base = out_dir + "/SWEEP" + std::to_string(sweep_index) + "-" + label;
    writeFile(base + ".compressed", buffer.data().data(), buffer.data().size());
    writeFile(base + ".uncompressed", expanded.data(), expanded.size());
    const std::string text = samplesAsText(expanded);
    writeFile(base + ".uncompressed-ascii", text.data(), text.size());
}

void dump_ray_data(const std::string&, MomentDescriptorTable&, const ozk::pb::MomentRayData&, unsigned long) {
    throw ozk::dump::DumpError("Not implemented!");
}
