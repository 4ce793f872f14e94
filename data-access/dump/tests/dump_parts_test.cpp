// Parts of dravik called in-process: UUID hash and equality, label check, ray data.
#include "data_buffer_dump.h"
#include "payload_list_builder.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using ozk::dump::testing::makeUuid;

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
    table[makeUuid(1, 2)].mutable_data_descriptor()->set_label("c");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(makeUuid(1, 2)).data_descriptor().label(), "c");
}

TEST(SafeLabel, RefusesPathSeparatorsNulAndDotNames)
{
    for (const std::string& label : {std::string("a/b"), std::string("/"), std::string("."),
                                     std::string(".."), std::string("a\0b", 3), std::string(1, '\0')}) {
        EXPECT_FALSE(ozk::dump::isSafeLabel(label)) << label;
    }
    for (const char* label : {"", "...", "..a", ".a", "a.", "DBZH", "a\\b"}) {
        EXPECT_TRUE(ozk::dump::isSafeLabel(label)) << label;
    }
}

TEST(RayData, IsNotImplemented)
{
    MomentDescriptorTable table;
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

} // namespace
