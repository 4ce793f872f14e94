/*
 * Parses a serialized payload list and replays it in order, keeping the descriptors and the two
 * indices as running state. What a sweep buffer is called and whether it can be written thus
 * depends on the payloads before it.
 */
#include "payload_list_dump.h"

#include "data_buffer_dump.h"
#include "dump_error.h"
#include "nested_lengths.h"

#include "lumra_raw_data.pb.h"

#include <cstdint>
#include <limits>

namespace ozk {
namespace dump {

namespace {
// Indices go to the file names as unsigned 64-bit numbers, -1 as 2^64 - 1.
unsigned long asIndex(std::int32_t index)
{
    // Widening through a signed 64-bit value keeps the sign, so -1 becomes 18446744073709551615
    // where unsigned long has 64 bits.
    return static_cast<unsigned long>(static_cast<std::int64_t>(index));
}
} // namespace

bool dumpPayloadList(const char* bytes, std::size_t size, const std::string& outDir)
{
    ozk::pb::PayloadList list;
    // The order matters: the size check makes the cast to int valid, and the length walk must come
    // before protobuf parses and allocates.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !nestedLengthsFit(bytes, size, *ozk::pb::PayloadList::descriptor()) ||
        !list.ParseFromArray(bytes, static_cast<int>(size))) {
        throw DumpError("Failed to read a payload list from file!");
    }

    std::int32_t sweepIndex = -1;
    std::int32_t rayIndex = -1;
    MomentDescriptorTable descriptors;
    bool written = true;
    for (int i = 0; i < list.payload_size(); ++i) {
        const ozk::pb::Payload& payload = list.payload(i);
        switch (payload.type()) {
        case ozk::pb::Payload::MOMENT_DESCRIPTOR:
            // A later descriptor with the same UUID replaces the earlier one for the buffers that
            // follow.
            descriptors[payload.moment_descriptor().uuid()] = payload.moment_descriptor();
            break;
        case ozk::pb::Payload::MOMENT_SWEEP_DATA:
            // One false result is kept to the end while later buffers are still handled.
            written &= dump_sweep_data(outDir, descriptors, payload.moment_sweep_data(), asIndex(sweepIndex));
            break;
        case ozk::pb::Payload::MOMENT_RAY_DATA:
            dump_ray_data(outDir, descriptors, payload.moment_ray_data(), asIndex(rayIndex));
            break;
        case ozk::pb::Payload::SWEEP_HEADER: ++sweepIndex; break;
        case ozk::pb::Payload::RAY_HEADER: ++rayIndex; break;
        default: break;
        }
    }
    return written;
}

} // namespace dump
} // namespace ozk
