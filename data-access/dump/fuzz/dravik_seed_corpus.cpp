// Writes seed payload lists for the dravik fuzzer into the directory named by
// the first argument: each kind of payload dravik handles, good and bad buffers.
#include "payload_list_builder.h"

#include <fstream>
#include <iostream>
#include <string>

namespace pb = ozk::pb;
using namespace ozk::dump::testing;

namespace {

// The ofstream is a temporary, so it is flushed and closed at the end of the statement that writes
// it. An existing seed of the same name is replaced.
void write(const std::string& dir, const std::string& name, const pb::PayloadList& list)
{
    // Partial serialization also accepts messages whose required fields are unset, which the full
    // form would report as an error.
    const std::string bytes = list.SerializePartialAsString();
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: dravik_seed_corpus DIR\n";
        return 1;
    }
    const std::string dir = argv[1];
    const std::string samples = samplesLittleEndian({0, 1, 40000, 65535, 12, 12, 12, 12, 12, 12});

    pb::PayloadList list;
    // An empty list serializes to zero bytes, which parse back as a list without payloads.
    write(dir, "empty", list);

    addDescriptor(list, makeUuid(1, -1), "DBZH");
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addSweepData(list, makeUuid(1, -1), lz4Compress(samples), static_cast<std::int32_t>(samples.size()));
    addHeader(list, pb::Payload::RAY_HEADER);
    // Only the first 7 of the 20 sample bytes are asked for, giving three text lines and an odd
    // last byte. The sweep index is still 0, so this buffer takes the file names of the one
    // before.
    addSweepData(list, makeUuid(1, -1), literalBlock(samples), 7);
    write(dir, "sweeps", list);

    pb::PayloadList order;
    // At this point no descriptor is known, so this buffer is skipped; the one after the
    // descriptor is refused for the "/" in its label before its negative size is looked at.
    addSweepData(order, makeUuid(2, 2), literalBlock(samples), 4);
    addDescriptor(order, makeUuid(2, 2), "../up");
    addSweepData(order, makeUuid(2, 2), literalBlock(samples), -4);
    write(dir, "order-and-label", order);

    pb::PayloadList claims;
    addDescriptor(claims, makeUuid(4, 4), "BIG");
    // Five stored bytes can expand to 529 at most, so this claim is refused before any allocation.
    addSweepData(claims, makeUuid(4, 4), literalBlock("abcd"), 2147483647);
    addSweepData(claims, makeUuid(4, 4), lz4Compress(std::string(100000, '\0')), 100000);
    write(dir, "stated-sizes", claims);

    pb::PayloadList formats;
    addDescriptor(formats, makeUuid(3, 3), "V");
    addSweepData(formats, makeUuid(3, 3), "", 0)->set_endian(pb::DataBuffer::BIG);
    addSweepData(formats, makeUuid(3, 3), "", 0)->set_type(pb::DataBuffer::UINT8);
    addSweepData(formats, makeUuid(3, 3), "", 0)->clear_compression();
    addRayData(formats, makeUuid(3, 3));
    write(dir, "formats", formats);

    pb::PayloadList other;
    addHeader(other, pb::Payload::VOLUME_HEADER);
    addHeader(other, pb::Payload::ERROR);
    other.add_payload()->set_type(pb::Payload::PRODUCT);
    // Index 2 is the payload added just above, after the two headers.
    other.mutable_payload(2)->mutable_product()->set_type(pb::Product::WARN);
    write(dir, "other-types", other);

    // These bytes are written directly because a message object always serializes with nested
    // lengths that match.
    const std::string overlong = overlongNestedList();
    std::ofstream(dir + "/overlong-nesting", std::ios::binary)
        .write(overlong.data(), static_cast<std::streamsize>(overlong.size()));
    return 0;
}
