// Parts of dravik called in-process: UUID hash and equality, label check, ray
// data, the walk over nested lengths.
#include "data_buffer_dump.h"
#include "nested_lengths.h"
#include "payload_list_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using ozk::dump::testing::makeUuid;
using namespace ozk::dump::testing;

// The expected value is the low half's hash XORed with the high half's hash shifted left by one,
// so swapping the halves normally changes the result. Where std::hash of an integer is the integer
// itself, as in libstdc++, {1, 0} gives 1 and {0, 1} gives 2, while {-1, -1} also gives 1:
// collisions are possible, so lookups still need the equality tested below.
TEST(UuidHash, CombinesBothHalves)
{
    const std::vector<std::pair<std::int64_t, std::int64_t>> halves = {
        {0, 0}, {1, 0}, {0, 1}, {-1, -1}, {INT64_MIN, INT64_MAX}, {INT64_MAX, INT64_MIN}, {12345, -678}};
    for (const auto& [low, high] : halves) {
        const std::uint64_t hl = std::hash<std::int64_t>()(low);
        const std::uint64_t hh = std::hash<std::int64_t>()(high);
        EXPECT_EQ(std::hash<ozk::pb::UUID>()(makeUuid(low, high)), static_cast<std::size_t>(hl ^ (hh << 1)))
            << low << " " << high;
    }
}

TEST(UuidHash, EqualOnlyWhenBothHalvesAre)
{
    const std::equal_to<ozk::pb::UUID> eq;
    EXPECT_TRUE(eq(makeUuid(3, -4), makeUuid(3, -4)));
    EXPECT_FALSE(eq(makeUuid(3, -4), makeUuid(3, 4)));
    EXPECT_FALSE(eq(makeUuid(3, -4), makeUuid(-3, -4)));
    EXPECT_FALSE(eq(makeUuid(3, 4), makeUuid(4, 3)));

    MomentDescriptorTable table;
    table[makeUuid(1, 2)].mutable_data_descriptor()->set_label("a");
    table[makeUuid(2, 1)].mutable_data_descriptor()->set_label("b");
    // Same key as the first insertion, so the entry is reused: the size stays 2 and "c" replaces
    // "a", while the swapped halves (2, 1) keep their own entry.
    table[makeUuid(1, 2)].mutable_data_descriptor()->set_label("c");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(makeUuid(1, 2)).data_descriptor().label(), "c");
}

TEST(SafeLabel, RefusesPathSeparatorsNulAndDotNames)
{
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // stop at "a" and test nothing.
    for (const std::string& label : {std::string("a/b"), std::string("/"), std::string("."),
                                     std::string(".."), std::string("a\0b", 3), std::string(1, '\0')}) {
        EXPECT_FALSE(ozk::dump::isSafeLabel(label)) << label;
    }
    // Only the exact names "." and ".." are refused for their dots. Longer dot runs, leading or
    // trailing dots, a backslash and the empty label all pass.
    for (const char* label : {"", "...", "..a", ".a", "a.", "DBZH", "a\\b"}) {
        EXPECT_TRUE(ozk::dump::isSafeLabel(label)) << label;
    }
}

TEST(RayData, IsNotImplemented)
{
    MomentDescriptorTable table;
    // EXPECT_THROW checks just the exception type, so the inner handler compares the message and
    // rethrows; without the rethrow the outer macro would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                dump_ray_data("/nonexistent", table, ozk::pb::MomentRayData(), 0);
            } catch (const ozk::dump::DumpError& e) {
                EXPECT_STREQ(e.what(), "Not implemented!");
                throw;
            }
        },
        ozk::dump::DumpError);
}

namespace pb = ozk::pb;

bool walkFits(const std::string& bytes)
{
    return ozk::dump::nestedLengthsFit(bytes.data(), bytes.size(), *pb::PayloadList::descriptor());
}

bool protobufAccepts(const std::string& bytes)
{
    pb::PayloadList list;
    return list.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// One payload of each kind the builders make. The sweep data refers to the descriptor (1, -1)
// added first, and its eight samples give an uncompressed size of 16 bytes; the ray data refers to
// (2, 2), which no descriptor here declares.
std::string sampleList()
{
    pb::PayloadList list;
    addDescriptor(list, makeUuid(1, -1), "DBZH");
    addHeader(list, pb::Payload::SWEEP_HEADER);
    const std::string samples = samplesLittleEndian({0, 1, 40000, 65535, 12, 12, 12, 12});
    addSweepData(list, makeUuid(1, -1), lz4Compress(samples), static_cast<std::int32_t>(samples.size()));
    addRayData(list, makeUuid(2, 2));
    return list.SerializeAsString();
}

TEST(NestedLengths, RefuseOnlyLengthsPastTheirHolder)
{
    const int payload = fieldNumber(pb::PayloadList::descriptor(), "payload");
    const int rayHeader = fieldNumber(pb::Payload::descriptor(), "ray_header");
    const std::string valid = sampleList();
    // Two bytes declared as 99: refused if walked as a message, harmless as the content of an
    // unknown field.
    const std::string inner = delimitedField(1, 99, "ab");
    struct Case {
        const char* name;
        std::string bytes;
        bool fits;
    };
    // Each expectation holds for the walk and for protobuf alike. In the string case the outer
    // lengths are true: 5 bytes of field (two of tag, one of length, two of content) plus the ray
    // header's tag and length make 7, and just the innermost 9 overruns. In the "running past its
    // holder" case the length varint is still unfinished when the 3-byte payload ends, so its next
    // byte must not be taken from outside.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"valid list", valid, true},
        {"nested message longer than its holder", overlongNestedList(), false},
        {"top-level field past the end", delimitedField(payload, 100, "abc"), false},
        {"string inside a message past its end",
         delimitedField(payload, 7, delimitedField(rayHeader, 5, delimitedField(1000, 9, "ab"))), false},
        // An unknown field is a string to protobuf: its content is not walked.
        {"unknown field holding an overlong length", delimitedField(1000, inner.size(), inner), true},
        {"varint longer than 10 bytes", std::string(11, '\xff'), false},
        {"tag zero", std::string(2, '\0'), false},
        {"length running past its holder",
         delimitedField(payload, 3, std::string("\x4a\xff\xff")) + "\x07" + std::string(10, 'a'), false},
        {"unmatched group end", "\xfc\x3e", false},
        // Protobuf keeps the low 32 bits of a tag of five bytes.
        {"tag of five bytes", "\x80\xb4\x89\xdf\x61\x62", true},
        {"unknown group then overlong", std::string("\xfb\x3e\x08\x01\xfc\x3e") + overlongNestedList(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walkFits(c.bytes), c.fits);
        EXPECT_EQ(protobufAccepts(c.bytes), c.fits);
    }
}

// Mutated lists: whatever protobuf accepts, the walk lets through.
TEST(NestedLengths, NeverRefuseWhatProtobufAccepts)
{
    // The second base is refused even before mutation, which keeps refusals frequent. The third
    // starts with an unknown field whose four bytes look like group tags but are plain content.
    const std::string bases[] = {sampleList(), overlongNestedList(),
                                 delimitedField(1000, 4, "\xfb\x3e\xfc\x3e") + sampleList()};
    // A fixed seed makes each run produce the same mutations, so a failure can be repeated.
    std::mt19937 random(20261217);
    int refused = 0;
    for (int round = 0; round < 60000; ++round) {
        const std::string& valid = bases[round % 3];
        std::string bytes = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The modulus needs a non-empty string; the check after the switch restores the base
            // whenever an erase leaves nothing.
            const std::size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0: bytes[at] = static_cast<char>(random()); break;
            case 1: bytes.insert(at, 1, static_cast<char>(random())); break;
            // Removes one to three bytes; erase stops at the end of the string when fewer remain.
            default: bytes.erase(at, 1 + random() % 3); break;
            }
            if (bytes.empty())
                bytes = valid;
        }
        // Tested in one direction only: a refusal by the walk must be matched by protobuf, but the
        // walk may pass bytes that protobuf then rejects for other reasons.
        if (!walkFits(bytes)) {
            ++refused;
            ASSERT_FALSE(protobufAccepts(bytes)) << ::testing::PrintToString(bytes);
        }
    }
    // Without a single refusal the assertion in the loop would never run and the test would pass
    // without proving anything.
    EXPECT_GT(refused, 0) << "the mutations never reached the walk's refusal";
}

} // namespace
