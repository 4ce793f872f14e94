// Every malformed product from the generator has a defined result: a
// std::runtime_error with a fixed message, or the sections before the broken
// one. Run under AddressSanitizer in CI, so any read past the data fails.
#include "ozk/ovda/ovda_product.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ini_parser.hpp>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ovda_product_gen.h"

using namespace ozk::ovda;
using gen::Malformation;

namespace {

// Keeps NUL bytes by passing the length, since product bytes are binary.
std::string str(const gen::Bytes& b)
{
    return std::string(b.data(), b.size());
}

// The sample product with two extended sections of 64-bit data.
gen::ProductImage sectioned()
{
    // The sections differ in size and fill, so a mix-up shows: the first holds 16 bytes of 1,
    // matching 2 values of 64 bits, and the second 5 bytes of 2. Together with the main data the
    // whole product reads as three sections.
    gen::ProductImage image = gen::sampleProduct();
    image.sections.push_back(
        gen::section({{"data.x_size", "2"}, {"data.bits", "64"}, {"name", "first"}}, gen::Bytes(16, 1)));
    image.sections.push_back(gen::section({{"data.bits", "8"}, {"name", "second"}}, gen::Bytes(5, 2)));
    return image;
}

// Throws means that the constructor fails with an exact message. Sections means that it succeeds
// and keeps what came before the damage.
enum class Outcome { Throws, Sections };

struct Case {
    Malformation kind;
    // The meaning depends on the kind; for Truncated it is the number of bytes kept.
    std::int64_t arg;
    Outcome outcome;
    const char* message;  // for Throws
    std::size_t sections; // for Sections
    bool dropped;         // for Sections: a broken extended section was dropped
};

TEST(ProductMalformed, EveryVariantHasADefinedResult)
{
    // The header is checked before the extended part. A cut at 639 is a short header, while one at
    // 643 leaves the 640-byte header whole and fails on the total size instead. Damage to the
    // header or total size throws, but a broken first extended section only costs the extended
    // data. An extended offset beyond the file leaves one section too, yet isn't reported as
    // dropped.
    const Case cases[] = {
        {Malformation::Truncated, 0, Outcome::Throws, "ovda product: header cut short", 0, false},
        {Malformation::Truncated, 639, Outcome::Throws, "ovda product: header cut short", 0, false},
        {Malformation::Truncated, 643, Outcome::Throws,
         "ovda product: total size beyond the end of the stream", 0, false},
        {Malformation::Truncated, 700, Outcome::Throws,
         "ovda product: total size beyond the end of the stream", 0, false},
        {Malformation::TotalZero, 0, Outcome::Throws, "ovda product: total size smaller than the header", 0,
         false},
        {Malformation::TotalNegative, 1, Outcome::Throws, "ovda product: total size smaller than the header",
         0, false},
        {Malformation::TotalNegative, 2147483647, Outcome::Throws,
         "ovda product: total size smaller than the header", 0, false},
        {Malformation::TotalBeyondFile, 1, Outcome::Throws,
         "ovda product: total size beyond the end of the stream", 0, false},
        {Malformation::TotalHuge, 0, Outcome::Throws, "ovda product: total size beyond the end of the stream",
         0, false},
        {Malformation::ExtOffsetBeforeHeader, 1, Outcome::Throws,
         "ovda product: extended-header offset inside the header", 0, false},
        {Malformation::ExtOffsetBeforeHeader, 639, Outcome::Throws,
         "ovda product: extended-header offset inside the header", 0, false},
        {Malformation::ExtOffsetBeyondFile, 0, Outcome::Sections, nullptr, 1, false},
        {Malformation::SectionSizeNegative, 5, Outcome::Sections, nullptr, 1, true},
        {Malformation::SectionSizeMissing, 0, Outcome::Sections, nullptr, 1, true},
        {Malformation::SectionSizePastEnd, 1000, Outcome::Sections, nullptr, 1, true},
        {Malformation::SectionSizeHuge, 0, Outcome::Sections, nullptr, 1, true},
        {Malformation::TextWithoutTerminator, 0, Outcome::Sections, nullptr, 1, true},
        {Malformation::TextWithoutMarker, 0, Outcome::Sections, nullptr, 1, true},
    };
    for (const auto& c : cases) {
        const std::string bytes = str(gen::malformed(sectioned(), c.kind, c.arg));
        std::istringstream in(bytes);
        if (c.outcome == Outcome::Throws) {
            try {
                Product p(in);
                // Reached only if the constructor returned, which is already wrong for these
                // cases.
                ADD_FAILURE() << "no exception for variant " << static_cast<int>(c.kind);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message) << static_cast<int>(c.kind);
            }
            continue;
        }
        Product p(in);
        EXPECT_EQ(p.getSectionCount(), c.sections) << static_cast<int>(c.kind);
        EXPECT_EQ(p.extendedDataDropped(), c.dropped) << static_cast<int>(c.kind);
        // A damaged size must never be passed on as a data size larger than the whole input.
        for (std::size_t s = 0; s < p.getSectionCount(); ++s)
            EXPECT_LE(p.getDataSize(s), bytes.size());
    }

    // INI text the reader refuses: the parser's error.
    std::istringstream garbage(str(gen::malformed(sectioned(), Malformation::SectionTextGarbage)));
    // This error also derives from std::runtime_error, so naming the exact type keeps it apart
    // from the fixed-message errors above.
    EXPECT_THROW({ Product p(garbage); }, boost::property_tree::ini_parser_error);
}

// A later section's damage keeps the earlier sections.
TEST(ProductMalformed, DamageInTheSecondSectionKeepsTheFirst)
{
    struct Damage {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*apply)(gen::SectionImage&);
    };
    // The damaged section really holds 5 bytes, so size=6 is one too many, and size=+5 has the
    // right value but is refused for its sign. The long number doesn't fit 64 bits. Where a marker
    // or terminator is missing, the data is cleared too, so that no data byte can be taken for it.
    const Damage damages[] = {
        {"marker", [](gen::SectionImage& s) { s.marker = 0x41; }},
        {"no marker",
         [](gen::SectionImage& s) {
             s.marker = -1;
             s.data.clear();
         }},
        {"no size", [](gen::SectionImage& s) { s.text = "[data]\nbits=8\n"; }},
        {"negative size", [](gen::SectionImage& s) { s.text = "[data]\nsize=-1\n"; }},
        {"size with sign", [](gen::SectionImage& s) { s.text = "[data]\nsize=+5\n"; }},
        {"size past end", [](gen::SectionImage& s) { s.text = "[data]\nsize=6\n"; }},
        {"size overflow", [](gen::SectionImage& s) { s.text = "[data]\nsize=99999999999999999999999\n"; }},
        {"no terminator",
         [](gen::SectionImage& s) {
             s.terminator = false;
             s.marker = -1;
             s.data.clear();
         }},
        {"padding to the end",
         [](gen::SectionImage& s) {
             s.padding = 40;
             s.marker = -1;
             s.data.clear();
         }},
    };
    for (const auto& d : damages) {
        // A fresh product for each entry keeps the damages from adding up.
        gen::ProductImage image = sectioned();
        // Index 1 is the second extended section, which is section 2 of the product. The main data
        // and "first" come before it, hence the expected count of 2.
        d.apply(image.sections[1]);
        std::istringstream in(str(gen::productBytes(image)));
        Product p(in);
        ASSERT_EQ(p.getSectionCount(), 2u) << d.name;
        EXPECT_TRUE(p.extendedDataDropped()) << d.name;
        EXPECT_EQ(p.getProperties(1)->get<std::string>("name"), "first") << d.name;
        EXPECT_EQ(std::string(p.getData(1), p.getDataSize(1)), std::string(16, '\1')) << d.name;

        // Reading a whole product into it clears the mark.
        std::istringstream whole(str(gen::productBytes(sectioned())));
        // Reuses the same object, so read() has to replace the old sections as well as reset the
        // mark; appending would give more than 3.
        p.read(whole);
        EXPECT_EQ(p.getSectionCount(), 3u) << d.name;
        EXPECT_FALSE(p.extendedDataDropped()) << d.name;
    }
}

// Every cut of a sectioned product reads as an error or as fewer sections.
TEST(ProductMalformed, CutAnywhere)
{
    const gen::Bytes full = gen::productBytes(sectioned());
    // The header still states the full length, so each shorter stream has to fail, even where the
    // cut falls between two sections.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        std::istringstream in(std::string(full.data(), cut));
        try {
            Product p(in);
            ADD_FAILURE() << "cut at " << cut << " read as a whole product";
        } catch (const std::runtime_error&) { }
    }
    // The same cuts with the total size patched to the cut length.
    for (std::size_t cut = 640; cut < full.size(); ++cut) {
        gen::Bytes bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        const std::int32_t total = static_cast<std::int32_t>(cut);
        // The total size is a 32-bit integer at byte 4 of the product.
        std::memcpy(bytes.data() + 4, &total, 4);
        std::istringstream in(str(bytes));
        try {
            Product p(in);
            EXPECT_LE(p.getSectionCount(), 3u);
            std::size_t sum = 0;
            for (std::size_t s = 0; s < p.getSectionCount(); ++s)
                sum += p.getDataSize(s);
            // The sum is checked as well as the count, since sections that each fit could still
            // claim the same bytes twice.
            EXPECT_LE(sum, cut);
        } catch (const std::runtime_error&) { // includes the INI parser's errors
        }
    }
}

TEST(ProductMalformed, WarnHeaderCutInItsSecondPart)
{
    const gen::Bytes warn = gen::productBytes(gen::warnProduct({gen::EventRecord()}));
    // 1000 lies between the 640 bytes common to all types and the 1664 bytes of a WARN header, so
    // the type is already known when the data runs out.
    std::istringstream in(std::string(warn.data(), 1000));
    EXPECT_THROW({ Product p(in); }, std::runtime_error);
}

} // namespace
