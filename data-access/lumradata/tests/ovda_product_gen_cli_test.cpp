// The generator's command line, as other subsystems' tests use it, read back
// through the product-file library.
#include <gtest/gtest.h>

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/ScratchDir.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ovda_product_gen.h"
#include "ozk/ovda/ovda_keys.h"
#include "ozk/ovda/ovda_product.h"

namespace {

// Runs the generator with the arguments and the output file last.
int generate(std::vector<std::string> args, const std::string& output)
{
    // The vector is taken by value, so adding the output path doesn't change the caller's
    // arguments.
    args.push_back(output);
    // Only the exit status is returned; callers expect 0 for success and nonzero for refused
    // arguments.
    return ozk::testing::runProgram(OVDA_PRODUCT_GEN_PATH, args).status;
}

TEST(ProductGenerator, WarnProductFromTheCommandLine)
{
    ozk::testing::ScratchDir dir;
    const std::string file = dir.file("warn.ovda");
    // An event is 14 numbers followed by a label. The label takes the rest of the argument, so the
    // commas inside the second one don't split it.
    ASSERT_EQ(generate({"--type", "12", "--config", "WCFG", "--event-name", "STORM", "--ingest",
                        "2017,5,9,45296", "--input", "0,2,CAPPI1,3050,300", "--event",
                        "1073741824,-5,250,3,100,50,0,1,2,3,4,5,6,12345,first", "--event",
                        "0,0,0,0,0,0,0,0,0,0,0,0,0,0,label, with comma"},
                       file),
              0);
    std::ifstream in(file, std::ios::binary);
    ozk::ovda::Product p(in);
    ASSERT_EQ(p.getSectionCount(), 1u);
    // The reference points into the product, so p has to outlive it.
    const auto& props = *p.getProperties(0);
    EXPECT_EQ(props.get<std::string>(ozk::ovda::STP_S_PRODUCT), "WARN");
    EXPECT_EQ(props.get<std::string>(ozk::ovda::STP_S_CONFIG), "WCFG");
    // The count comes from the number of event arguments, not from an option of its own.
    EXPECT_EQ(props.get<std::string>(ozk::ovda::STP_I_COUNT), "2");
    EXPECT_EQ(props.get<std::string>("event_name"), "STORM");
    EXPECT_EQ(props.get<std::string>("input0.product_name"), "CAPPI1");
    // 45296 seconds after midnight is 12:34:56.
    EXPECT_EQ(props.get<int>(ozk::ovda::STP_I_INGEST_HOUR), 12);
    // Two event records of 300 bytes each, which is why the second label is found at 300 + 68.
    ASSERT_EQ(p.getDataSize(0), 600u);
    std::int32_t lat, lon, scale;
    std::memcpy(&lat, p.getData(0), 4);
    std::memcpy(&lon, p.getData(0) + 4, 4);
    std::memcpy(&scale, p.getData(0) + 60, 4);
    EXPECT_EQ(lat, 1073741824);
    EXPECT_EQ(lon, -5);
    EXPECT_EQ(scale, 12345);
    EXPECT_STREQ(p.getData(0) + 68, "first");
    EXPECT_STREQ(p.getData(0) + 300 + 68, "label, with comma");
}

TEST(ProductGenerator, SectionsAndMalformations)
{
    ozk::testing::ScratchDir dir;
    const std::string file = dir.file("sections.ovda");
    // Data is given as hex digits, and each section's data follows the section it belongs to.
    // Section 0 is the product's main data, so the two extended ones become 1 and 2.
    ASSERT_EQ(generate({"--data", "DEADBEEF", "--section", "name=one;data.bits=8", "--section-data", "0102",
                        "--section", "name=two", "--section-data", "03"},
                       file),
              0);
    {
        // The block closes the file before the loop below writes to the same path again.
        std::ifstream in(file, std::ios::binary);
        ozk::ovda::Product p(in);
        ASSERT_EQ(p.getSectionCount(), 3u);
        EXPECT_EQ(std::string(p.getData(0), 4), "\xDE\xAD\xBE\xEF");
        EXPECT_EQ(p.getProperties(2)->get<std::string>("name"), "two");
        EXPECT_EQ(std::string(p.getData(2), 1), "\x03");
    }
    // Each known malformation must be accepted by name. The product has a single extended section,
    // so reading the result gives at most one section or a runtime_error; other exceptions fail
    // the test.
    for (const auto& m : ozk::ovda::gen::malformationNames()) {
        ASSERT_EQ(
            generate({"--section", "name=one", "--section-data", "0102", "--malform", m.second + ":650"},
                     file),
            0)
            << m.second;
        std::ifstream in(file, std::ios::binary);
        try {
            ozk::ovda::Product p(in);
            EXPECT_LE(p.getSectionCount(), 1u) << m.second;
        } catch (const std::runtime_error&) { }
    }
    EXPECT_NE(generate({"--malform", "no-such-thing"}, file), 0);
    // Three values are too few for an event, so the generator has to refuse them.
    EXPECT_NE(generate({"--event", "1,2,3"}, file), 0);
}

} // namespace
