// Building payload lists for dravik's tests and its fuzzing seeds.
#pragma once

#include "lumra_raw_data.pb.h"

#include <lz4.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ozk {
namespace dump {
namespace testing {

// The low half comes first: makeUuid(1, -1) has 1 in the least significant bits and -1 in the most
// significant.
inline ozk::pb::UUID makeUuid(std::int64_t low, std::int64_t high)
{
    ozk::pb::UUID u;
    u.set_least_significant_bits(low);
    u.set_most_significant_bits(high);
    return u;
}

inline void addDescriptor(ozk::pb::PayloadList& list, const ozk::pb::UUID& uuid, const std::string& label)
{
    ozk::pb::Payload* p = list.add_payload();
    p->set_type(ozk::pb::Payload::MOMENT_DESCRIPTOR);
    *p->mutable_moment_descriptor()->mutable_uuid() = uuid;
    p->mutable_moment_descriptor()->mutable_data_descriptor()->set_label(label);
}

// Sets just the type; no header message is filled in, so the payload is a header in name only.
inline void addHeader(ozk::pb::PayloadList& list, ozk::pb::Payload::PayloadType type)
{
    list.add_payload()->set_type(type);
}

// A sweep buffer declared as LZ4-compressed; the other format fields keep their defaults.
inline ozk::pb::DataBuffer* addSweepData(ozk::pb::PayloadList& list, const ozk::pb::UUID& descriptor,
                                         const std::string& stored, std::int32_t uncompressedSize)
{
    ozk::pb::Payload* p = list.add_payload();
    p->set_type(ozk::pb::Payload::MOMENT_SWEEP_DATA);
    ozk::pb::MomentSweepData* data = p->mutable_moment_sweep_data();
    *data->mutable_moment_descriptor_ref() = descriptor;
    ozk::pb::DataBuffer* buffer = data->mutable_data();
    buffer->set_compression(ozk::pb::DataBuffer::LZ4);
    // Stored as given and not compared with the stored bytes, so a caller can declare a size that
    // does not match.
    buffer->set_uncompressed_size(uncompressedSize);
    buffer->set_data(stored);
    // The buffer stays owned by the list; the pointer lets a caller change the remaining format
    // fields and must not outlive the list.
    return buffer;
}

inline void addRayData(ozk::pb::PayloadList& list, const ozk::pb::UUID& descriptor)
{
    ozk::pb::Payload* p = list.add_payload();
    p->set_type(ozk::pb::Payload::MOMENT_RAY_DATA);
    *p->mutable_moment_ray_data()->mutable_moment_descriptor_ref() = descriptor;
}

// Shifts and masks fix the byte order whatever the host's: 40000 is 0x9C40 and becomes 0x40, 0x9C.
inline std::string samplesLittleEndian(const std::vector<std::uint16_t>& samples)
{
    std::string bytes;
    for (std::uint16_t s : samples) {
        bytes.push_back(static_cast<char>(s & 0xff));
        bytes.push_back(static_cast<char>(s >> 8));
    }
    return bytes;
}

inline std::string lz4Compress(const std::string& raw)
{
    // Sized for LZ4's worst case, so compression cannot fail for lack of room; the resize below
    // cuts it to the bytes written, or to nothing when LZ4 reports failure with 0.
    std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
    const int n =
        LZ4_compress_default(raw.data(), &out[0], static_cast<int>(raw.size()), static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return out;
}

// An LZ4 block made by hand: one sequence of literals and no match.
inline std::string literalBlock(const std::string& raw)
{
    std::string block;
    const std::size_t n = raw.size();
    // The token's high four bits hold the literal count, and 15 there announces further length
    // bytes.
    block.push_back(static_cast<char>((n < 15 ? n : 15) << 4));
    if (n >= 15) {
        std::size_t rest = n - 15;
        // Each 255 means another byte follows, so the length must end with a smaller one, even if
        // it is 0. For 300 literals the rest is 285, written as 255 and 30; for 270 it is 255 and
        // 0.
        for (; rest >= 255; rest -= 255)
            block.push_back(static_cast<char>(255));
        block.push_back(static_cast<char>(rest));
    }
    return block + raw;
}

// Wire-format pieces, for bytes the generated code does not write.
inline std::string varint(std::uint64_t value)
{
    std::string bytes;
    // Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes
    // 0xAC, 0x02, and 0 still gives one byte.
    for (; value >= 0x80; value >>= 7)
        bytes.push_back(static_cast<char>((value & 0x7f) | 0x80));
    bytes.push_back(static_cast<char>(value));
    return bytes;
}

// The declared length is written as given, whatever the content's real size, which is how the
// tests build overlong fields. The 2 in the tag is the length-delimited wire type: number 1000
// gives 8002, two bytes as a varint.
inline std::string delimitedField(int number, std::uint64_t declaredLength, const std::string& content)
{
    return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(declaredLength) + content;
}

// The name must exist in the type, since the lookup returns null otherwise.
inline int fieldNumber(const google::protobuf::Descriptor* type, const char* name)
{
    return type->FindFieldByName(name)->number();
}

// A payload list of a few dozen bytes whose ray header declares 2^31 - 1 bytes
// and holds an unknown field declared 40 MB long.
inline std::string overlongNestedList()
{
    const std::string text = delimitedField(1000, 40000000, "abc");
    const std::string header =
        delimitedField(fieldNumber(ozk::pb::Payload::descriptor(), "ray_header"), 0x7fffffff, text);
    // The outermost length is the true one, so the false lengths show up only to a reader that
    // descends into the payload.
    return delimitedField(fieldNumber(ozk::pb::PayloadList::descriptor(), "payload"), header.size(), header);
}

} // namespace testing
} // namespace dump
} // namespace ozk
