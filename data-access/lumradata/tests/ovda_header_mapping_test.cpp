/*
 * Tests the translation between a binary product header and a property tree, in both directions.
 * The forward tests build header bytes with HeaderImage, load them into a Header and compare the
 * resulting tree, often including the order of its keys. The reverse tests fill a tree by hand and
 * check the header through its getters or its raw bytes. A last test goes from header to tree and
 * into a blank header, and compares the two headers.
 */
#include "ozk/ovda/ovda_header_mapping.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ovda_product_gen.h"
#include "ozk/ovda/ovda_keys.h"

using namespace ozk::ovda;
using gen::HeaderImage;
namespace pt = boost::property_tree;

namespace {

using Flat = std::vector<std::pair<std::string, std::string>>;

// Leaves of the tree as (path, value) in tree order.
void flatten(const pt::ptree& tree, const std::string& prefix, Flat& out)
{
    // Walks depth first and joins the keys with dots, so year under ingest_time becomes
    // ingest_time.year. Children are visited in insertion order, which lets the comparisons check
    // order as well as content.
    for (const auto& child : tree) {
        const std::string path = prefix.empty() ? child.first : prefix + "." + child.first;
        // A node counts as a leaf when it has no children. A value held by a node that also has
        // children is not reported.
        if (child.second.empty())
            out.emplace_back(path, child.second.data());
        else
            flatten(child.second, path, out);
    }
}

Flat flat(const pt::ptree& tree)
{
    Flat out;
    flatten(tree, "", out);
    return out;
}

std::vector<std::string> topLevelKeys(const pt::ptree& tree)
{
    std::vector<std::string> keys;
    for (const auto& child : tree)
        keys.push_back(child.first);
    return keys;
}

// Starts from an empty tree each time, so a key found in the result was written for this header.
// WarnHeaderOverBlankTree needs a tree that is already filled and does not use this helper.
pt::ptree treeOf(const HeaderImage& image)
{
    Header h;
    h.set(image.bytes().data(), image.size());
    pt::ptree tree;
    ovda_header2properties(tree, h);
    return tree;
}

const Flat BLANK_TIMES = {
    {"ingest_time.year", "0"},   {"ingest_time.mon", "0"},   {"ingest_time.day", "0"},
    {"ingest_time.hour", "0"},   {"ingest_time.min", "0"},   {"ingest_time.sec", "0"},
    {"analysis_time.year", "0"}, {"analysis_time.mon", "0"}, {"analysis_time.day", "0"},
    {"analysis_time.hour", "0"}, {"analysis_time.min", "0"}, {"analysis_time.sec", "0"},
};

TEST(HeaderMapping, BlankHeaderTree)
{
    // A header that was never set still gives a complete tree with default names, zero times and
    // size 0.
    Header h;
    pt::ptree tree;
    ovda_header2properties(tree, h);
    Flat expected = {{"product_type", "NONE"},
                     {"config_name", "DEFAULT"},
                     {"radar.hardware_name", "Unknown"},
                     {"radar.site_name", "Unknown"}};
    // The times belong between the site name and the category; the comparison is ordered, so
    // appending them last would fail.
    expected.insert(expected.end(), BLANK_TIMES.begin(), BLANK_TIMES.end());
    expected.emplace_back("category", "Other");
    expected.emplace_back("data.size", "0");
    EXPECT_EQ(flat(tree), expected);
}

TEST(HeaderMapping, WarnHeaderOverBlankTree)
{
    HeaderImage image(12);
    // The ingest time of 25 * 3600 + 61 seconds is 25 h 1 min 1 s, and the hour must come out as
    // 25, not wrapped to the next day. Input 1 is left blank and must not appear. Thresholds are
    // in hundredths, so 3050 reads 30.5 and -1 reads -0.01. Input type 99 has no name and reads
    // NONE.
    image.configName("WARNCFG")
        .hardwareName("HW")
        .siteName("SITE")
        .ingestTime(2017, 5, 9, 25 * 3600 + 61)
        .analysisTime(2017, 5, 8, 59)
        .eventName("STORM")
        .eventCount(4)
        .warnInput(0, 2, "CAPPI1", 3050, 300)
        .warnInput(2, 99, "ODDTYPE", -1, -5);

    Header blank;
    pt::ptree tree;
    // Fills the tree with the defaults first, so the second call has to replace values in place.
    ovda_header2properties(tree, blank);
    Header h;
    h.set(image.bytes().data(), image.size());
    ovda_header2properties(tree, h);

    // Replaced keys keep their position and new ones follow at the end. The data.size of 0 is left
    // over from the blank header: EventHeadersWithoutInputs shows that a WARN header alone writes
    // none.
    const Flat expected = {
        {"product_type", "WARN"},
        {"config_name", "WARNCFG"},
        {"radar.hardware_name", "HW"},
        {"radar.site_name", "SITE"},
        {"ingest_time.year", "2017"},
        {"ingest_time.mon", "5"},
        {"ingest_time.day", "9"},
        {"ingest_time.hour", "25"},
        {"ingest_time.min", "1"},
        {"ingest_time.sec", "1"},
        {"analysis_time.year", "2017"},
        {"analysis_time.mon", "5"},
        {"analysis_time.day", "8"},
        {"analysis_time.hour", "0"},
        {"analysis_time.min", "0"},
        {"analysis_time.sec", "59"},
        {"category", "Event"},
        {"data.size", "0"},
        {"data.count", "4"},
        {"event_name", "STORM"},
        {"input0.product_type", "RHI"},
        {"input0.product_name", "CAPPI1"},
        {"input0.threshold", "30.5"},
        {"input0.time_sec", "300"},
        {"input2.product_type", "NONE"},
        {"input2.product_name", "ODDTYPE"},
        {"input2.threshold", "-0.01"},
        {"input2.time_sec", "-5"},
    };
    EXPECT_EQ(flat(tree), expected);
}

TEST(HeaderMapping, EventHeadersWithoutInputs)
{
    // A count of 0 is still written, while blank inputs leave no input0 node at all.
    pt::ptree warn = treeOf(HeaderImage(12).eventName("E").eventCount(0));
    EXPECT_EQ(warn.get<std::string>("event_name"), "E");
    EXPECT_EQ(warn.get<std::string>("data.count"), "0");
    EXPECT_FALSE(warn.get_child_optional("input0"));
    EXPECT_FALSE(warn.get_child_optional("data.size"));

    // These types are events too, but the name and count set in the image must not reach the tree.
    for (std::uint16_t type : {6, 21, 29}) {
        pt::ptree tree = treeOf(HeaderImage(type).eventName("E").eventCount(3));
        EXPECT_EQ(tree.get<std::string>("category"), "Event") << type;
        EXPECT_FALSE(tree.get_child_optional("event_name")) << type;
        EXPECT_FALSE(tree.get_child_optional("data.count")) << type;
    }
}

TEST(HeaderMapping, ScalarHeaderKeys)
{
    // 100 * 100 * 1 cells of 16 bits make 20000 bytes.
    pt::ptree tree = treeOf(HeaderImage(10).dataType(9).dims(100, 100, 1));
    EXPECT_EQ(tree.get<std::string>("category"), "Scalar");
    EXPECT_EQ(tree.get<std::string>("data.storage"), "uint16_t");
    EXPECT_EQ(tree.get<std::string>("data.pack_bits"), "16");
    EXPECT_EQ(tree.get<std::string>("data.type"), "Z");
    EXPECT_EQ(tree.get<std::string>("data.units"), "dBZ");
    EXPECT_EQ(tree.get<std::string>("data.ovda_code"), "9");
    EXPECT_EQ(tree.get<std::string>("data.size"), "20000");
    const std::vector<std::string> top = topLevelKeys(tree);
    // Guards the iterator arithmetic below, which would run past the end of a shorter list.
    ASSERT_GE(top.size(), 7u);
    // Only the leading keys are fixed here; more may follow them.
    EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 7),
              (std::vector<std::string>{"product_type", "config_name", "radar", "ingest_time",
                                        "analysis_time", "category", "data"}));
    const Flat leaves = flat(tree.get_child("data"));
    ASSERT_GE(leaves.size(), 6u);
    EXPECT_EQ(Flat(leaves.begin(), leaves.begin() + 6),
              (Flat{{"storage", "uint16_t"},
                    {"pack_bits", "16"},
                    {"type", "Z"},
                    {"units", "dBZ"},
                    {"ovda_code", "9"},
                    {"size", "20000"}}));

    // PPI: the elevation comes last.
    pt::ptree ppi = treeOf(HeaderImage(1).dataType(2).dims(2, 2, 1).put<std::uint16_t>(176, 16384));
    EXPECT_EQ(topLevelKeys(ppi).back(), "psp");
    // The angle is a 16-bit fraction of a circle: 16384 / 65536 * 360 = 90.
    EXPECT_EQ(ppi.get<std::string>("psp.ppi.constant_angle"), "90");

    // THICK with z 0: size 0 until the store corrects it.
    pt::ptree thick = treeOf(HeaderImage(36).dataType(32).dims(2, 2, 0));
    EXPECT_EQ(thick.get<std::string>("data.storage"), "uint8_t");
    EXPECT_EQ(thick.get<std::string>("data.pack_bits"), "8");
    // A zero dimension makes the product 0, while the storage and bit width are still reported.
    EXPECT_EQ(thick.get<std::string>("data.size"), "0");

    // RAIN1 with 5400 seconds of accumulation.
    pt::ptree rain = treeOf(HeaderImage(7).dataType(13).dims(1, 1, 1).put<std::uint16_t>(182, 5400));
    // 5400 seconds / 60 = 90 minutes.
    EXPECT_EQ(rain.get<std::string>("psp.time_span_minutes"), "90");
    EXPECT_EQ(rain.get<std::string>("category"), "Scalar");
}

TEST(HeaderMapping, ScalarSizeComputedWithoutOverflow)
{
    struct Case {
        std::int32_t x, y, z;
        std::uint16_t dataType;
        const char* size;
    };
    // The first row is 10^13 cells of 2 bytes, the second 2^32 cells of 4 bytes, or 2^34. A size
    // too large for 64 bits reads 0. Negative dimensions also give 0, even in the row 2, -2, -1,
    // whose product would be positive.
    const Case cases[] = {
        {100000, 100000, 1000, 9, "20000000000000"}, // beyond 32 bits
        {65536, 65536, 1, 31, "17179869184"},
        {2147483647, 2147483647, 2147483647, 31, "0"}, // beyond 64 bits
        {-2, 2, 1, 2, "0"},
        {2, -2, -1, 2, "0"},
        {3, 1, 1, 0, "0"}, // 0 bits
    };
    for (const auto& c : cases) {
        pt::ptree tree = treeOf(HeaderImage(10).dataType(c.dataType).dims(c.x, c.y, c.z));
        EXPECT_EQ(tree.get<std::string>("data.size"), c.size) << c.x << ' ' << c.y << ' ' << c.z;
    }
}

TEST(HeaderMapping, OtherAndRawCategories)
{
    // 4000000000 does not fit a signed 32-bit integer, so it shows that the size is treated as
    // unsigned.
    pt::ptree sws = treeOf(HeaderImage(39).put<std::uint32_t>(180, 4000000000u));
    EXPECT_EQ(sws.get<std::string>("category"), "Other");
    EXPECT_EQ(sws.get<std::string>("data.size"), "0");
    EXPECT_EQ(sws.get<std::string>("psp.uncompressed_size"), "4000000000");
    // With an uncompressed size of 0 the whole psp node is left out, not written as 0.
    EXPECT_FALSE(treeOf(HeaderImage(39)).get_child_optional("psp"));
    EXPECT_EQ(treeOf(HeaderImage(20)).get<std::string>("category"), "Other");
    EXPECT_EQ(treeOf(HeaderImage(28)).get<std::string>("category"), "Other");

    pt::ptree raw = treeOf(HeaderImage(15));
    EXPECT_EQ(raw.get<std::string>("category"), "Raw");
    EXPECT_EQ(raw.get<std::string>("data.size"), "0");
}

std::uint16_t dataTypeOf(const Header& h)
{
    // Reads the code straight from the header bytes, so the reverse mapping is checked without
    // relying on a getter.
    std::uint16_t code;
    std::memcpy(&code, h.get() + 142, 2);
    return code;
}

TEST(HeaderMapping, ReverseDataTypeAndTimes)
{
    struct Case {
        Flat props;
        std::uint16_t code;
    };
    // The code depends on both name and width: Z is 2 with 8 bits and 9 with 16. When both widths
    // are given, data.pack_bits wins over data.bits, and an unreadable data.pack_bits does not
    // fall back to data.bits. With the name or the width lacking, the code stays 0.
    const Case cases[] = {
        {{{"data.type", "Z"}, {"data.bits", "8"}}, 2},
        {{{"data.type", "Z"}, {"data.bits", "8"}, {"data.pack_bits", "16"}}, 9},
        {{{"data.type", "Z"}, {"data.pack_bits", "x"}, {"data.bits", "8"}}, 0},
        {{{"data.type", "Z"}}, 0},
        {{{"data.bits", "8"}}, 0},
        {{{"data.type", "User"}, {"data.bits", "32"}}, 38},
    };
    for (const auto& c : cases) {
        pt::ptree tree;
        for (const auto& kv : c.props)
            tree.put(kv.first, kv.second);
        Header h;
        properties2ovda_header(h, tree);
        EXPECT_EQ(dataTypeOf(h), c.code);
    }

    pt::ptree tree;
    const char* const keys[] = {"year", "mon", "day", "hour", "min", "sec"};
    const int values[] = {2017, 5, 9, 12, 34, 56};
    for (int i = 0; i < 6; ++i)
        tree.put(std::string("ingest_time.") + keys[i], values[i]);
    Header h;
    properties2ovda_header(h, tree);
    EXPECT_EQ(h.getIngestYMDHHMMSS(), std::make_tuple(2017, 5, 9, 12, 34, 56));
    // The tree has no analysis time yet, so the ingest time is used for both.
    EXPECT_EQ(h.getAnalysisYMDHHMMSS(), std::make_tuple(2017, 5, 9, 12, 34, 56));

    // Once the tree has an analysis time of its own, it must replace the one copied from the
    // ingest time in the same header.
    tree.put("analysis_time.year", 2000);
    // Starts at 1 because the year has just been set.
    for (int i = 1; i < 6; ++i)
        tree.put(std::string("analysis_time.") + keys[i], 1);
    properties2ovda_header(h, tree);
    EXPECT_EQ(h.getAnalysisYMDHHMMSS(), std::make_tuple(2000, 1, 1, 1, 1, 1));

    // An incomplete ingest time sets nothing.
    Header other;
    pt::ptree partial;
    partial.put("ingest_time.year", 2017);
    properties2ovda_header(other, partial);
    EXPECT_EQ(other.getIngestYMDHHMMSS(), std::make_tuple(0, 0, 0, 0, 0, 0));
}

TEST(HeaderMapping, ReverseSkipsValuesThatDoNotTranslate)
{
    Header h;
    h.setProductType("RAINN");
    h.setPspTimeSpanMinutes(30);
    // The size is passed because the header holds zero bytes, which would end a plain C string
    // early. Comparing the whole image shows that no other field was touched either.
    const std::string before(h.get(), h.size());
    pt::ptree tree;
    // The first two texts name numbers that are not finite and the third is no number at all; each
    // must leave its field alone.
    tree.put("psp.time_span_minutes", "nan");
    tree.put("radar.fixed_nyquist", "inf");
    tree.put("psp.ppi.constant_angle", "junk");
    properties2ovda_header(h, tree);
    EXPECT_EQ(std::string(h.get(), h.size()), before);

    // This one is a finite number, but far too large for the field, and must be skipped like the
    // others. The 30 minutes set at the start stay.
    tree.put("psp.time_span_minutes", "1e300");
    properties2ovda_header(h, tree);
    EXPECT_EQ(std::string(h.get(), h.size()), before);
}

TEST(HeaderMapping, ReverseCategoryDimensions)
{
    // Other + SWS without sizes: (0, 1, 1) and the uncompressed size.
    pt::ptree sws;
    sws.put("product_type", "SWS");
    sws.put("category", "Other");
    sws.put("psp.uncompressed_size", 1234);
    Header h;
    properties2ovda_header(h, sws);
    EXPECT_EQ(h.getProductType(), "SWS");
    // The dimensions get fixed values although the tree names none, and differ from the (0, 0, 0)
    // of an untouched header.
    EXPECT_EQ(h.getDim(), std::make_tuple(0, 1, 1));
    EXPECT_EQ(h.getPspUncompressedSize(), 1234u);

    // Other without SWS, Raw, Event or no category: dimensions untouched.
    for (const char* category : {"Other", "Raw", "Event", ""}) {
        pt::ptree tree;
        tree.put("product_type", "PPI");
        // The empty string stands for a tree without the key, which differs from a key with an
        // empty value.
        if (*category)
            tree.put("category", category);
        // Offers a size that would show up in the dimensions if one of these categories used it.
        tree.put("data.x_size", 5);
        Header g;
        properties2ovda_header(g, tree);
        EXPECT_EQ(g.getDim(), std::make_tuple(0, 0, 0)) << category;
    }
}

TEST(HeaderMapping, RoundTripThroughTheTree)
{
    // Mixes scalar types with an event (12), a raw product (15) and others (20 and 39), as each
    // category takes a different path through the mapping.
    const std::uint16_t types[] = {1, 7, 8, 12, 13, 15, 20, 36, 39};
    for (std::uint16_t type : types) {
        HeaderImage image(type);
        // Every type gets the same fields, including a data type and dimensions that only the
        // scalar ones are expected to carry over. The ingest time of 3661 seconds is 1:01:01, so
        // hour, minute and second are all nonzero.
        image.configName("CFG")
            .hardwareName("HWNAME")
            .siteName("SITENAME")
            .ingestTime(2018, 2, 3, 3661)
            .analysisTime(2018, 2, 3, 3600)
            .dataType(9)
            .dims(20, 30, 1);
        Header source;
        source.set(image.bytes().data(), image.size());
        pt::ptree tree;
        ovda_header2properties(tree, source);

        // The target starts blank, so whatever matches the source must have come through the tree.
        Header target;
        properties2ovda_header(target, tree);
        EXPECT_EQ(target.getProductType(), source.getProductType()) << type;
        EXPECT_EQ(target.getProductConfigName(), "CFG");
        EXPECT_EQ(target.getIngestHardwareName(), "HWNAME");
        EXPECT_EQ(target.getSiteName(), "SITENAME");
        EXPECT_EQ(target.getIngestYMDHHMMSS(), source.getIngestYMDHHMMSS());
        EXPECT_EQ(target.getAnalysisYMDHHMMSS(), source.getAnalysisYMDHHMMSS());
        // For the other categories the tree is not expected to bring back the data type and
        // dimensions, so they are not compared.
        if (source.isScalar()) {
            EXPECT_EQ(dataTypeOf(target), 9) << type;
            EXPECT_EQ(target.getDim(), std::make_tuple(20, 30, 1)) << type;
        }
        // The accumulation span is compared only for these types. It is stored in seconds and
        // exposed in minutes, so the check also covers the conversion both ways.
        if (type == 7 || type == 8 || type == 13) {
            EXPECT_DOUBLE_EQ(target.getPspTimeSpanMinutes(), source.getPspTimeSpanMinutes());
        }
    }
}

} // namespace
