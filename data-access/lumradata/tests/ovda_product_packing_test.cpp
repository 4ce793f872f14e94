/*
 * Checks how a Product recognises its threshold and no-scan values and how packData and unpackData
 * convert a section between floating-point numbers and 8- or 16-bit codes. The packing tests fill
 * section 0 through makeScalar and then adjust single keys. Those keys steer the conversion: the
 * bits key gives the stored width, the unpack key the wanted one, and the data type the coding. A
 * conversion replaces the section's bytes and updates its size and bits key.
 */
#include "ozk/ovda/ovda_product.h"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "ovda_product_gen.h"
#include "ozk/ovda/halvek_data_convert.h"
#include "ozk/ovda/ovda_keys.h"

using namespace ozk::ovda;
namespace pt = boost::property_tree;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(ProductSpecialValues, MatchingRules)
{
    Product p;
    EXPECT_TRUE(p.is_data_threshold(-1000000.0));
    EXPECT_FALSE(p.is_data_threshold(0.0));
    EXPECT_TRUE(p.is_data_noscan(-1001000.0));
    EXPECT_FALSE(p.is_data_noscan(0.0));
    EXPECT_FALSE(p.is_data_threshold(NaN));

    struct Case {
        double stored;
        double tested;
        bool match;
    };
    // Unlike the == operator, matching treats NaN as equal to NaN, and to nothing else. Each
    // infinity matches only itself, and 0.0 matches -0.0.
    const Case cases[] = {
        {NaN, NaN, true},   {NaN, -INF, false}, {NaN, INF, false},  {NaN, 0.0, false},
        {-INF, -INF, true}, {-INF, NaN, false}, {-INF, INF, false}, {INF, INF, true},
        {INF, NaN, false},  {INF, -INF, false}, {0.0, -0.0, true},  {1.5, 1.5, true},
    };
    for (const auto& c : cases) {
        const double t = p.data_threshold(c.stored);
        EXPECT_EQ(std::isnan(t), std::isnan(c.stored));
        EXPECT_EQ(p.is_data_threshold(c.tested), c.match) << c.stored << ' ' << c.tested;
        p.data_noscan(c.stored);
        EXPECT_EQ(p.is_data_noscan(c.tested), c.match) << c.stored << ' ' << c.tested;
    }

    // The values survive reading a product.
    p.data_threshold(7.0);
    std::istringstream in(std::string(gen::productBytes(gen::sampleProduct()).data(), 644));
    p.read(in);
    EXPECT_EQ(p.data_threshold(), 7.0);
}

// A scalar PPI product of the data type whose section 0 holds the values as
// 64-bit doubles.
void makeScalar(Product& p, std::uint16_t dataType, const std::vector<double>& values)
{
    gen::HeaderImage image(1);
    image.dataType(dataType).dims(static_cast<std::int32_t>(values.size()), 1, 1);
    p.setOvdaHeader(image.bytes().data(), image.size());
    p.resizeSection(0, values.size() * sizeof(double));
    if (!values.empty())
        std::memcpy(p.getData(0), values.data(), values.size() * sizeof(double));
    // The bits key must agree with the eight-byte elements just copied, because packData reads the
    // section by it and not by the data type's own width.
    p.getProperties(0)->put(STP_I_BITS, 64);
}

TEST(ProductPacking, PackDoublesTo8Bits)
{
    Product p;
    makeScalar(p, 2, {-1000000.0, -1001000.0, 10.0, 95.0, NaN});
    p.packData(0);
    // Five doubles shrink from 40 bytes to 5. Threshold takes code 0 and no-scan 255, so 95.0
    // lands on 254, the highest code below the reserved one; NaN has its own code.
    ASSERT_EQ(p.getDataSize(0), 5u);
    const auto* codes = reinterpret_cast<const unsigned char*>(p.getData(0));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 255);
    EXPECT_EQ(codes[2], iuser_to_data(10.0, 2, nullptr));
    EXPECT_EQ(codes[3], 254);
    EXPECT_EQ(codes[4], NAN_DATA_CODE);
    EXPECT_EQ(p.getProperties(0)->get<int>(STP_I_BITS), 8);
}

TEST(ProductPacking, PackFloatsTo16BitsAndUnpack)
{
    Product p;
    makeScalar(p, 9, {});
    const std::vector<float> values = {-1000000.0f, -1001000.0f, 10.25f, -3.5f};
    p.resizeSection(0, values.size() * sizeof(float));
    std::memcpy(p.getData(0), values.data(), values.size() * sizeof(float));
    p.getProperties(0)->put(STP_I_BITS, 32);
    p.packData(0);
    ASSERT_EQ(p.getDataSize(0), 8u);
    std::uint16_t codes[4];
    std::memcpy(codes, p.getData(0), 8);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 65535);
    // The code is 32768 plus the value times 100: 10.25 gives 33793 and -3.5 gives 32418. Codes 0
    // and 65535 are kept for the special values.
    EXPECT_EQ(codes[2], 32768 + 1025);
    EXPECT_EQ(codes[3], 32768 - 350);

    // A wanted width of 32 yields floats, so four codes grow from 8 to 16 bytes. The special
    // values must come back exactly, the others within rounding.
    p.getProperties(0)->put(STP_I_UNPACK_BITS, 32);
    p.unpackData(0);
    ASSERT_EQ(p.getDataSize(0), 16u);
    float back[4];
    std::memcpy(back, p.getData(0), 16);
    EXPECT_EQ(back[0], -1000000.0f);
    EXPECT_EQ(back[1], -1001000.0f);
    EXPECT_FLOAT_EQ(back[2], 10.25f);
    EXPECT_FLOAT_EQ(back[3], -3.5f);
    EXPECT_EQ(p.getProperties(0)->get<int>(STP_I_BITS), 32);
}

TEST(ProductPacking, UnpackSixteenBitCodes)
{
    Product p;
    makeScalar(p, 9, {});
    // Code 33768 is 1000 above 32768, hence 1000 / 100 = 10.0. Width 64 makes each code a double,
    // 24 bytes in all.
    const std::uint16_t codes[3] = {0, 65535, 33768};
    p.resizeSection(0, 6);
    std::memcpy(p.getData(0), codes, 6);
    p.getProperties(0)->put(STP_I_BITS, 16);
    p.getProperties(0)->put(STP_I_UNPACK_BITS, 64);
    p.unpackData(0);
    ASSERT_EQ(p.getDataSize(0), 24u);
    double values[3];
    std::memcpy(values, p.getData(0), 24);
    EXPECT_EQ(values[0], -1000000.0);
    EXPECT_EQ(values[1], -1001000.0);
    EXPECT_DOUBLE_EQ(values[2], 10.0);
}

TEST(ProductPacking, WidthsThatDoNotFitChangeNothing)
{
    Product p;
    makeScalar(p, 2, {1.0, 2.0});
    const std::string before(p.getData(0), p.getDataSize(0));
    p.getProperties(0)->put(STP_I_BITS, 16);
    p.packData(0); // bits neither 32 nor 64
    EXPECT_EQ(std::string(p.getData(0), p.getDataSize(0)), before);

    p.getProperties(0)->put(STP_I_BITS, 8);
    p.getProperties(0)->put(STP_I_UNPACK_BITS, 16);
    p.unpackData(0);
    EXPECT_EQ(std::string(p.getData(0), p.getDataSize(0)), before);

    p.packData(5); // out of range
    p.unpackData(5);
}

TEST(ProductPacking, TrailingBytesAreDropped)
{
    Product p;
    makeScalar(p, 2, {1.0, 2.0});
    // 19 bytes are two whole doubles and three spare bytes; only the whole ones become codes.
    p.resizeSection(0, 19);
    p.packData(0);
    EXPECT_EQ(p.getDataSize(0), 2u);
}

TEST(ProductPacking, MissingKeysThrowAndKeepTheData)
{
    Product p;
    makeScalar(p, 2, {});
    p.resizeSection(0, 4);
    std::memcpy(p.getData(0), "\x01\x02\x03\x04", 4);
    p.getProperties(0)->put(STP_I_BITS, 8);
    p.getProperties(0)->put(STP_I_UNPACK_BITS, 32);
    // Erasing the group removes its keys at once, including the widths just put. They are put
    // again below, so that the lookup of data.type is what fails.
    p.getProperties(0)->erase("data");
    p.getProperties(0)->put(STP_I_BITS, 8);
    p.getProperties(0)->put(STP_I_OVDA_TYPE, 2);
    p.getProperties(0)->put(STP_I_UNPACK_BITS, 32);
    EXPECT_THROW(p.unpackData(0), pt::ptree_bad_path); // no data.type
    EXPECT_EQ(std::string(p.getData(0), 4), "\x01\x02\x03\x04");

    p.getProperties(0)->put(STP_S_TYPE, "Z");
    // A key that is present but not a number raises bad_data rather than bad_path, and the four
    // bytes stay again.
    p.getProperties(0)->put(STP_I_UNPACK_BITS, "wide");
    EXPECT_THROW(p.unpackData(0), pt::ptree_bad_data);
    EXPECT_EQ(p.getDataSize(0), 4u);
}

TEST(ProductPacking, PackingAnExtendedSectionOfAPpiProductCannotBeWritten)
{
    Product p;
    makeScalar(p, 2, {});
    const std::size_t s = p.addSection(16);
    // 16 bytes at 64 bits are two doubles, so two codes remain. Packing also adds the
    // constant-angle key to the section, which the ini text with its two levels of group and key
    // cannot hold, so write throws.
    p.getProperties(s)->put(STP_I_BITS, 64);
    p.packData(s);
    EXPECT_TRUE(p.getProperties(s)->get_child_optional(STP_F_PSP_PPI_CONSTANT_ANGLE));
    EXPECT_EQ(p.getDataSize(s), 2u);
    std::stringstream out;
    EXPECT_THROW(p.write(out), pt::ini_parser_error);
}

} // namespace
