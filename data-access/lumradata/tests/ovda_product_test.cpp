/*
 * Checks reading and writing of whole products through Product. The layout is a 640-byte header,
 * the data of section 0, then an extended part of further sections, each made of an ini text, a
 * NUL, optional zero padding, a 0xFF byte and the data. Section 0 takes its properties from the
 * header and gives them back on writing, while the other sections keep theirs in the text. Further
 * tests feed in broken sections and keys that the text cannot hold.
 */
#include "ozk/ovda/ovda_product.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ini_parser.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ovda_product_gen.h"
#include "ozk/ovda/ovda_keys.h"

using namespace ozk::ovda;
namespace pt = boost::property_tree;

namespace {

std::string str(const gen::Bytes& b)
{
    return std::string(b.data(), b.size());
}

template <typename T>
T at(const std::string& bytes, std::size_t offset)
{
    // A field may lie at an unaligned offset, so its bytes are copied instead of read through a
    // cast pointer.
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

std::string written(Product& p)
{
    std::stringstream out;
    p.write(out);
    return out.str();
}

const std::string DEADBEEF("\xDE\xAD\xBE\xEF", 4);

TEST(Product, DefaultProductHasOneEmptySection)
{
    Product p;
    EXPECT_EQ(p.getSectionCount(), 1u);
    EXPECT_EQ(p.getDataSize(0), 0u);
    EXPECT_EQ(p.getData(0), nullptr);
    ASSERT_NE(p.getProperties(0), nullptr);
    EXPECT_EQ(p.getProperties(0)->get<std::string>(STP_S_CATEGORY), "Other");
    // Index 1 is one past the last section: the lookups give null or 0, and resizeSection neither
    // throws nor adds a section.
    EXPECT_EQ(p.getProperties(1), nullptr);
    EXPECT_EQ(p.getData(1), nullptr);
    EXPECT_EQ(p.getDataSize(1), 0u);
    p.resizeSection(1, 10);
    EXPECT_EQ(p.getSectionCount(), 1u);
}

TEST(Product, ReadsTheSampleProduct)
{
    std::istringstream in(str(gen::productBytes(gen::sampleProduct())));
    Product p(in);
    ASSERT_EQ(p.getSectionCount(), 1u);
    ASSERT_EQ(p.getDataSize(0), 4u);
    EXPECT_EQ(std::string(p.getData(0), 4), DEADBEEF);
    const pt::ptree& props = *p.getProperties(0);
    EXPECT_EQ(props.get<std::string>(STP_S_CONFIG), "TEST");
    EXPECT_EQ(props.get<std::string>(STP_S_PRODUCT), "THICK");
    // The store's correction: z of 0 counts as 1.
    EXPECT_EQ(props.get<std::string>(STP_I_BITS), "8");
    EXPECT_EQ(props.get<std::string>(STP_I_SIZE), "4");

    const std::string out = written(p);
    // 640 header bytes plus four of data. Offset 4 holds the total size and offset 632 the start
    // of the extended part, which is 0 when there is none.
    ASSERT_EQ(out.size(), 644u);
    EXPECT_EQ(at<std::int32_t>(out, 4), 644);
    EXPECT_EQ(at<std::uint32_t>(out, 632), 0u);
    EXPECT_EQ(out.substr(640), DEADBEEF);

    // The tree of section 0 is an editable view of the header: writing puts the new name into the
    // 12-byte field at offset 74, padded with blanks.
    p.getProperties(0)->put(STP_S_CONFIG, "CHANGED");
    const std::string changed = written(p);
    EXPECT_EQ(changed.substr(74, 12), "CHANGED     ");
}

TEST(Product, WarnProductSectionZero)
{
    gen::EventRecord e;
    e.latitude = static_cast<std::int32_t>(0x80000000u);
    e.label = "first";
    gen::ProductImage image = gen::warnProduct({e, e, e});
    image.header.warnInput(1, 2, "RHI1", 1250, 60);
    std::istringstream in(str(gen::productBytes(image)));
    Product p(in);
    ASSERT_EQ(p.getSectionCount(), 1u);
    // Three records of 300 bytes each, kept as raw bytes. The data.size key below stays 0 for an
    // event product all the same, so the real length has to come from getDataSize.
    EXPECT_EQ(p.getDataSize(0), 900u);
    EXPECT_EQ(std::memcmp(p.getData(0), gen::eventRecords({e, e, e}).data(), 900), 0);
    const pt::ptree& props = *p.getProperties(0);
    EXPECT_EQ(props.get<std::string>(STP_S_CATEGORY), "Event");
    EXPECT_EQ(props.get<std::string>(STP_S_PRODUCT), "WARN");
    EXPECT_EQ(props.get<std::string>(STP_I_COUNT), "3");
    EXPECT_EQ(props.get<std::string>(STP_I_SIZE), "0");
    EXPECT_EQ(props.get<std::string>("event_name"), "STORM");
    EXPECT_EQ(props.get<std::string>("input1.product_name"), "RHI1");
    EXPECT_EQ(props.get<std::string>("input1.threshold"), "12.5");
    EXPECT_EQ(props.get<int>(STP_I_INGEST_HOUR), 12);
}

TEST(Product, AddedSectionRoundTrip)
{
    std::istringstream in(str(gen::productBytes(gen::sampleProduct())));
    Product p(in);
    EXPECT_EQ(p.addSection(4), 1u);
    ASSERT_NE(p.getData(1), nullptr);
    ASSERT_NE(p.getProperties(1), nullptr);
    EXPECT_EQ(p.getSectionCount(), 2u);
    std::memcpy(p.getData(1), "\x01\x02\x03\x04", 4);
    pt::ptree& props = *p.getProperties(1);
    props.put("category", "Scalar");
    props.put("data.type", "Z");
    props.put("data.units", "dBZ");
    props.put("data.storage", "uint8_t");
    props.put("data.ovda_code", 9);
    props.put("data.x_size", 2);
    props.put("data.y_size", 2);

    const std::string out = written(p);
    // The new section raises the total at offset 4, and offset 632 now holds 644, the place just
    // behind the four bytes of section 0.
    EXPECT_GT(at<std::int32_t>(out, 4), 644);
    EXPECT_EQ(at<std::int32_t>(out, 4), static_cast<std::int32_t>(out.size()));
    EXPECT_EQ(at<std::uint32_t>(out, 632), 644u);

    std::istringstream back(out);
    Product q(back);
    ASSERT_EQ(q.getSectionCount(), 2u);
    EXPECT_EQ(std::string(q.getData(0), q.getDataSize(0)), DEADBEEF);
    EXPECT_EQ(std::string(q.getData(1), q.getDataSize(1)), std::string("\x01\x02\x03\x04", 4));
    pt::ptree expected = props;
    // The text also carries data.size, added after the given keys. Comparing trees includes the
    // order of keys, so this put has to append it at the same place.
    expected.put("data.size", 4);
    EXPECT_EQ(*q.getProperties(1), expected);
    EXPECT_EQ(q.getProperties(1)->get<int>("data.ovda_code"), 9);
}

TEST(Product, WorkedExamplesAlignData)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> props;
        std::size_t dataSize;
        std::size_t textSize;
        std::size_t padding;
        std::size_t dataStart;
        std::size_t total;
    };
    // Row two traced: [data], bits=64 and size=8 with their line ends make 22 bytes, so the NUL
    // sits at 644 + 22 = 666. Without padding the 0xFF would follow at 667 and the data at 668;
    // four zero bytes move the data to 672, a multiple of the eight-byte element. In row one the
    // 58 bytes of text already bring the data to 704, so nothing is added.
    const Case cases[] = {
        {{{"data.x_size", "2"}, {"data.y_size", "2"}, {"data.storage", "uint64_t"}, {"data.bits", "64"}},
         32,
         58,
         0,
         704,
         736},
        {{{"data.bits", "64"}}, 8, 22, 4, 672, 680},
        // 16-bit elements: the marker on an odd offset.
        {{{"data.bits", "16"}}, 4, 22, 0, 668, 672},
        {{{"data.bits", "8"}}, 3, 21, 0, 667, 670},
        // Fewer than 8 bits or more than 64 bytes: no padding at all.
        {{{"data.bits", "4"}}, 3, 21, 0, 667, 670},
        {{{"data.bits", "1024"}}, 3, 24, 0, 670, 673},
        {{{"data.bits", "-64"}}, 3, 23, 0, 669, 672},
        {{{"data.bits", "0"}}, 3, 21, 0, 667, 670},
    };
    for (const auto& c : cases) {
        std::istringstream in(str(gen::productBytes(gen::sampleProduct())));
        Product p(in);
        const std::size_t s = p.addSection(c.dataSize);
        for (std::size_t i = 0; i < c.dataSize; ++i)
            p.getData(s)[i] = static_cast<char>(i + 1);
        for (const auto& kv : c.props)
            p.getProperties(s)->put(kv.first, kv.second);

        const std::string out = written(p);
        ASSERT_EQ(out.size(), c.total) << c.props.back().second;
        EXPECT_EQ(at<std::int32_t>(out, 4), static_cast<std::int32_t>(c.total));
        // Walks through the section in file order: the NUL behind the text, the padding, 0xFF
        // right before the data, then the first data byte, which is 1 and so differs from a
        // padding zero.
        EXPECT_EQ(out[644 + c.textSize], '\0');
        EXPECT_EQ(out.substr(645 + c.textSize, c.padding), std::string(c.padding, '\0'));
        EXPECT_EQ(static_cast<unsigned char>(out[c.dataStart - 1]), 0xFF);
        EXPECT_EQ(out[c.dataStart], 1);

        // The generator writes the same bytes after the header.
        gen::ProductImage image = gen::sampleProduct();
        gen::SectionImage section = gen::section(c.props, gen::Bytes(out.begin() + c.dataStart, out.end()));
        section.padding = c.padding;
        image.sections.push_back(section);
        EXPECT_EQ(out.substr(640), str(gen::productBytes(image)).substr(640));

        std::istringstream back(out);
        Product q(back);
        ASSERT_EQ(q.getSectionCount(), 2u);
        EXPECT_EQ(std::string(q.getData(1), q.getDataSize(1)), out.substr(c.dataStart));
    }
}

TEST(Product, ManySectionsInOrder)
{
    gen::ProductImage image = gen::sampleProduct();
    for (int i = 1; i <= 3; ++i)
        image.sections.push_back(
            gen::section({{"name", "s" + std::to_string(i)}, {"data.bits", "8"}},
                         gen::Bytes(static_cast<std::size_t>(i * 5), static_cast<char>(i))));
    std::istringstream in(str(gen::productBytes(image)));
    Product p(in);
    ASSERT_EQ(p.getSectionCount(), 4u);
    // Index 0 is the header's own section, so the extended sections start at index 1. Lengths of
    // 5, 10 and 15 bytes show that each section ends at its own size and the next begins right
    // there.
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(p.getProperties(i)->get<std::string>("name"), "s" + std::to_string(i));
        EXPECT_EQ(p.getProperties(i)->get<std::size_t>("data.size"), i * 5);
        EXPECT_EQ(std::string(p.getData(i), p.getDataSize(i)), std::string(i * 5, static_cast<char>(i)));
    }
    // Written again, the file is the same after the header.
    const std::string source = str(gen::productBytes(image));
    EXPECT_EQ(written(p).substr(640), source.substr(640));
}

TEST(Product, ExtendedOffsetRules)
{
    // Offset beyond the total size: one section up to the total size.
    gen::ProductImage image = gen::sampleProduct();
    image.sections.push_back(gen::section({{"a", "1"}}, gen::Bytes{9, 9}));
    gen::Bytes bytes = gen::productBytes(image);
    const std::uint32_t beyond = static_cast<std::uint32_t>(bytes.size() + 1);
    // The total size in the header stays as it was, so the extended part now seems to start behind
    // the end. Text, marker and data of the extra section then count as data of section 0.
    std::memcpy(bytes.data() + 632, &beyond, 4);
    std::istringstream in(str(bytes));
    Product p(in);
    ASSERT_EQ(p.getSectionCount(), 1u);
    EXPECT_EQ(p.getDataSize(0), bytes.size() - 640);

    // Bytes after the total size are never read.
    gen::Bytes padded = gen::productBytes(gen::sampleProduct());
    // The header still gives 644 bytes in total, so the three appended bytes stay unread.
    padded.insert(padded.end(), {'x', 'y', 'z'});
    std::istringstream tail(str(padded));
    Product q(tail);
    EXPECT_EQ(q.getDataSize(0), 4u);
}

TEST(Product, BrokenSectionEndsTheExtendedPart)
{
    gen::ProductImage image = gen::sampleProduct();
    image.sections.push_back(gen::section({{"n", "1"}}, gen::Bytes{1}));
    image.sections.push_back(gen::section({{"n", "2"}}, gen::Bytes{2}));
    image.sections.push_back(gen::section({{"n", "3"}}, gen::Bytes{3}));
    // image.sections lists just the extended sections, so index 1 is the one with n of 2. Reading
    // stops at its wrong marker without an exception: the section before it is kept, and the
    // intact one after it is lost.
    image.sections[1].marker = 0x00FE;
    std::istringstream in(str(gen::productBytes(image)));
    Product p(in);
    ASSERT_EQ(p.getSectionCount(), 2u);
    EXPECT_EQ(p.getProperties(1)->get<std::string>("n"), "1");
}

TEST(Product, IniErrorsOnRead)
{
    gen::ProductImage image = gen::sampleProduct();
    image.sections.push_back(gen::section({{"n", "1"}}, gen::Bytes{1}));
    image.sections.push_back(gen::section({{"n", "2"}}, gen::Bytes{2}));
    // Unlike a wrong marker, text that does not parse makes the read throw.
    image.sections[1].text = "no equals here\n";
    std::istringstream in(str(gen::productBytes(image)));
    EXPECT_THROW({ Product p(in); }, pt::ini_parser_error);

    Product p;
    std::istringstream again(str(gen::productBytes(image)));
    EXPECT_THROW(p.read(again), pt::ini_parser_error);
    // After the throw the product holds what was read so far: section 0, the good section and an
    // empty one for the text that failed. A caller that catches the error must not take the
    // product as complete.
    ASSERT_EQ(p.getSectionCount(), 3u);
    EXPECT_EQ(p.getProperties(1)->get<std::string>("n"), "1");
    EXPECT_TRUE(p.getProperties(2)->empty());
    EXPECT_EQ(p.getDataSize(2), 0u);
}

TEST(Product, WriterRefusesWhatItCannotReadBack)
{
    struct Case {
        std::string key;
        std::string value;
    };
    // Each of these would break the text or come back different. A line break starts a new line, a
    // NUL ends the text, a leading ;, # or [ turns the line into a comment or a group, and an =
    // inside a key moves the split between key and value. The NUL case passes its length of 10, as
    // the string would otherwise stop at the NUL.
    const Case cases[] = {
        {"psp.ppi.constant_angle", "1"}, // three levels
        {"data.a\nb", "1"},
        {"data.v", "line\nbreak"},
        {"data.v", "carriage\rreturn"},
        {"data.v", std::string("nul\0inside", 10)},
        {";comment", "1"},
        {"#hash", "1"},
        {"[group", "1"},
        {"data.;x", "1"},
        {"key=with", "1"},
        {"data.k=v", "1"},
        {"data. padded", "1"},
    };
    for (const auto& c : cases) {
        Product p;
        const std::size_t s = p.addSection(2);
        p.getProperties(s)->put(pt::ptree::path_type(c.key, '.'), c.value);
        std::stringstream out;
        EXPECT_THROW(p.write(out), pt::ini_parser_error) << c.key << " = " << c.value;
        // The check runs before the first byte goes out, so a refused product leaves the stream
        // untouched and not half written.
        EXPECT_TRUE(out.str().empty()) << c.key;
    }
    // A top-level key with a value and children.
    Product p;
    const std::size_t s = p.addSection(1);
    // An ini text has keys with values and groups with keys, so a node that is both has no form in
    // it.
    p.getProperties(s)->put("data", "x");
    p.getProperties(s)->put("data.y", "1");
    std::stringstream out;
    EXPECT_THROW(p.write(out), pt::ini_parser_error);
    EXPECT_TRUE(out.str().empty());

    // Blanks, "=" and "#" inside a value are read back as they are.
    Product ok;
    const std::size_t t = ok.addSection(1);
    ok.getProperties(t)->put("data.v", "a = b # c; d [e]");
    std::stringstream good;
    ok.write(good);
    std::istringstream in(good.str());
    Product q(in);
    EXPECT_EQ(q.getProperties(1)->get<std::string>("data.v"), "a = b # c; d [e]");
}

// "group|key=value" of every key in the tree's order.
std::vector<std::string> entries(const pt::ptree& props)
{
    std::vector<std::string> out;
    for (const auto& top : props) {
        // A node without children is a top-level key, even if its value is empty. One with
        // children is a group, and only its keys are listed.
        if (top.second.empty())
            out.push_back("|" + top.first + "=" + top.second.data());
        for (const auto& leaf : top.second)
            out.push_back(top.first + "|" + leaf.first + "=" + leaf.second.data());
    }
    return out;
}

TEST(Product, WriterWritesOnlyWhatReadsBackAsGiven)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> properties; // paths split at '.'
        bool written;
        // On success: the section's keys as read back, in the text's order
        // (top-level keys first, then the groups); "data.size" is added.
        std::vector<std::string> readBack;
    };
    // The refused rows are those the reader would alter. It trims white space, \v and \f included,
    // so \v[x would turn into [x and open a group, and a padded value would lose its blanks. In
    // the good rows top-level keys move to the front, because behind a group line they would
    // belong to that group. data.size goes to the end of the data group, which is added last if it
    // is missing.
    const std::vector<Case> cases = {
        {"vertical tab as key", {{"\v", "1"}}, false, {}},
        {"vertical tab before a bracket", {{"\v[x", "1"}}, false, {}},
        {"form feed before a comment sign", {{"\f;k", "1"}}, false, {}},
        {"value with blanks around it", {{"v", "  padded  "}}, false, {}},
        {"key between vertical tabs", {{"\vv\v", "1"}}, false, {}},
        {"key ending in a form feed", {{"k\f", "1"}}, false, {}},
        {"vertical tab as group", {{"\v.k", "1"}}, false, {}},
        {"value ending in a tab", {{"data.v", "x\t"}}, false, {}},
        {"group name with a bracket", {{"a]b.k", "1"}}, false, {}},
        {"empty key", {{"", "1"}}, false, {}},
        {"a later broken key refuses all", {{"data.x_size", "2"}, {"data.\vy", "2"}}, false, {}},
        {"ordinary keys",
         {{"category", "Scalar"}, {"data.type", "Z"}, {"data.x_size", "2"}},
         true,
         {"|category=Scalar", "data|type=Z", "data|x_size=2", "data|size=3"}},
        {"top-level key after a group comes first",
         {{"data.bits", "8"}, {"name", "first"}, {"psp.angle", "0.5"}},
         true,
         {"|name=first", "data|bits=8", "data|size=3", "psp|angle=0.5"}},
        {"blanks, signs and brackets inside",
         {{"my key", "a = b # c; d [e]"}, {"g.k", "two  words"}},
         true,
         {"|my key=a = b # c; d [e]", "g|k=two  words", "data|size=3"}},
        {"empty values", {{"e", ""}, {"data.empty", ""}}, true, {"|e=", "data|empty=", "data|size=3"}},
        {"bytes above 0x7E", {{"data.unit", "\xc2\xb5m"}}, true, {"data|unit=\xc2\xb5m", "data|size=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Product p;
        const std::size_t s = p.addSection(3);
        std::memcpy(p.getData(s), "abc", 3);
        for (const auto& kv : c.properties)
            p.getProperties(s)->put(pt::ptree::path_type(kv.first, '.'), kv.second);
        std::stringstream out;
        if (!c.written) {
            EXPECT_THROW(p.write(out), pt::ini_parser_error);
            EXPECT_TRUE(out.str().empty());
            continue;
        }
        p.write(out);
        std::istringstream in(out.str());
        Product q(in);
        ASSERT_EQ(q.getSectionCount(), 2u);
        // Two sections alone would not show that the reader took in the whole extended part.
        EXPECT_FALSE(q.extendedDataDropped());
        EXPECT_EQ(entries(*q.getProperties(1)), c.readBack);
        EXPECT_EQ(std::string(q.getData(1), q.getDataSize(1)), "abc");
    }
}

TEST(Product, HeaderThroughSectionZero)
{
    Product p;
    gen::HeaderImage image(12);
    image.configName("VIAHDR").eventCount(2);
    p.setOvdaHeader(image.bytes().data(), image.size());
    EXPECT_EQ(p.getProperties(0)->get<std::string>(STP_S_CONFIG), "VIAHDR");
    EXPECT_EQ(p.getProperties(0)->get<std::string>(STP_S_CATEGORY), "Event");
    EXPECT_EQ(p.getProperties(0)->get<std::string>(STP_I_SIZE), "0"); // kept

    p.getProperties(0)->put(STP_S_CONFIG, "SETBYKEY");
    // getOvdaHeader carries the properties of section 0 into the header bytes, so a key set just
    // before is already visible in the name field.
    const char* header = p.getOvdaHeader();
    EXPECT_EQ(std::string(header + 74, 12), "SETBYKEY    ");

    // A short block changes nothing.
    p.setOvdaHeader(image.bytes().data(), 100);
    EXPECT_EQ(std::string(p.getOvdaHeader() + 74, 12), "SETBYKEY    ");
}

} // namespace
