/*
 * Checks the in-memory product header against byte images from the product generator. The header's
 * size follows from the product type code at byte 24 and is 640, 1664 or 12288 bytes, so loading a
 * header or changing its type also changes how many bytes get() and write() cover. The tests start
 * from a blank header or load an image through setFrom, then compare accessor results or raw bytes
 * at fixed offsets. Integers at those offsets are copied out with memcpy, because a char pointer
 * into the block promises no alignment.
 */
#include "ozk/ovda/ovda_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "ovda_product_gen.h"

using namespace ozk::ovda;
using gen::HeaderImage;

namespace {

std::string headerBytes(const Header& h)
{
    // The explicit length keeps the NUL bytes inside a header; building from the pointer alone
    // would stop at the first one.
    return std::string(h.get(), h.size());
}

std::string imageBytes(const HeaderImage& image)
{
    return std::string(image.bytes().data(), image.size());
}

void setFrom(Header& h, const HeaderImage& image)
{
    h.set(image.bytes().data(), image.size());
}

TEST(Header, BlankHeaderBytesAndFields)
{
    const Header h;
    EXPECT_EQ(h.size(), 640u);
    // Fixes the common starting point: a default Header and a default HeaderImage hold the same
    // 640 bytes. The whole-block comparisons in later tests rest on this.
    EXPECT_EQ(headerBytes(h), imageBytes(HeaderImage()));
    EXPECT_EQ(h.getProductType(), "NONE");
    EXPECT_EQ(h.getProductConfigName(), "DEFAULT");
    EXPECT_EQ(h.getSiteName(), "Unknown");
    EXPECT_EQ(h.getIngestHardwareName(), "Unknown");
    EXPECT_EQ(h.getTotalSize(), 640u);
    EXPECT_EQ(h.getExtendedHeaderOffset(), 0u);
    EXPECT_EQ(h.getDim(), std::make_tuple(0, 0, 0));
    EXPECT_FALSE(h.isScalar());
    EXPECT_FALSE(h.isEvent());
    EXPECT_FALSE(h.isRaw());
    EXPECT_FALSE(h.isGeoReferenced());
    EXPECT_EQ(h.getDataType(), std::make_tuple(std::string("Xhdr"), std::string("???")));
    EXPECT_EQ(h.getStorage(), std::make_tuple(std::string("none"), 0, 0));
    // Version texts are NUL-padded, the names blank-padded.
    EXPECT_EQ(std::string(h.get() + 348, 8), std::string("8.13\0\0\0\0", 8));
    EXPECT_EQ(std::string(h.get() + 466, 12), std::string(12, ' '));
}

TEST(Header, SizeFollowsProductType)
{
    struct Case {
        std::uint16_t type;
        std::size_t size;
    };
    // The codes sit on both sides of each size change: 20 still gives 640 bytes and 21 gives 1664,
    // while 15 alone gives 12288. Codes outside the known types, such as 41 and 0xFFFF, fall back
    // to 640.
    const Case cases[] = {{0, 640},   {1, 640},   {6, 1664}, {12, 1664}, {15, 12288},  {20, 640},
                          {21, 1664}, {29, 1664}, {36, 640}, {41, 640},  {0xFFFF, 640}};
    for (const auto& c : cases) {
        HeaderImage image(c.type);
        // A nonzero last byte makes a read that stops one byte early show up in the byte
        // comparison.
        image.put<std::uint8_t>(image.size() - 1, 0x5A); // last byte of the header
        // The extra text lets the tellg() check prove that read() consumes the header and nothing
        // after it. It also keeps the stream from reaching its end, where tellg() could return -1.
        std::string file = imageBytes(image) + "TRAILING";
        std::istringstream in(file);
        Header h;
        h.read(in);
        EXPECT_EQ(h.size(), c.size) << c.type;
        EXPECT_EQ(static_cast<std::size_t>(in.tellg()), c.size) << c.type;
        EXPECT_EQ(headerBytes(h), imageBytes(image)) << c.type;
    }
}

TEST(Header, ShortStreamKeepsBlankValues)
{
    HeaderImage image(12);
    image.configName("WARNCFG");
    // The type code at byte 24 and the 12-byte config name at byte 74 both end before byte 100, so
    // they survive the cut and the size still becomes 1664.
    std::string file = imageBytes(image).substr(0, 100); // config name cut off at 100
    std::istringstream in(file);
    Header h;
    h.read(in);
    EXPECT_EQ(h.getProductType(), "WARN");
    EXPECT_EQ(h.size(), 1664u);
    EXPECT_EQ(h.getProductConfigName(), "WARNCFG");
    EXPECT_EQ(h.getSiteName(), "Unknown"); // not read: blank value
    // The second part never arrived, so it has to be zeros rather than leftover memory.
    for (std::size_t i = 640; i < 1664; ++i)
        ASSERT_EQ(h.get()[i], 0) << i;
}

TEST(Header, SetCopiesOnlyWhatFits)
{
    Header h;
    HeaderImage ppi(1);
    ppi.configName("PPICFG");

    setFrom(h, ppi);
    EXPECT_EQ(headerBytes(h), imageBytes(ppi));

    // Fewer than 640 bytes change nothing.
    HeaderImage other(36);
    h.set(other.bytes().data(), 639);
    EXPECT_EQ(headerBytes(h), imageBytes(ppi));
    // A null pointer is ignored even when the length given with it would be enough.
    h.set(nullptr, 640);
    EXPECT_EQ(headerBytes(h), imageBytes(ppi));

    // A WARN header given with only 700 bytes: the header reports 1664 bytes,
    // holds the 700 given and zeros after them, and writes 1664 bytes.
    HeaderImage warn(12);
    // The 0xAB fill tells copied bytes from zeros: bytes 640 to 699 must come back as 0xAB, and
    // the 964 bytes from 700 on as zero.
    for (std::size_t i = 640; i < warn.size(); ++i)
        warn.put<std::uint8_t>(i, 0xAB);
    h.set(warn.bytes().data(), 700);
    EXPECT_EQ(h.size(), 1664u);
    const std::string bytes = headerBytes(h);
    EXPECT_EQ(bytes.substr(0, 700), imageBytes(warn).substr(0, 700));
    EXPECT_EQ(bytes.substr(700), std::string(1664 - 700, '\0'));
    std::ostringstream out;
    h.write(out);
    EXPECT_EQ(out.str(), bytes);

    // The full block, and a longer one, copy the header's own size.
    h.set(warn.bytes().data(), warn.size());
    // The bytes from 700 on were zero after the short copy, so this also shows that a full block
    // replaces them.
    EXPECT_EQ(headerBytes(h), imageBytes(warn));
}

TEST(Header, GrowingProductTypeInPlaceStaysInsideTheBlock)
{
    Header h;
    // Changing the type alone moves the size from 640 to 12288 without supplying data for the new
    // part. The bytes that thereby become visible must exist and be zero, since write() sends them
    // all.
    h.setProductType("RAW");
    EXPECT_EQ(h.size(), 12288u);
    std::ostringstream out;
    h.write(out);
    ASSERT_EQ(out.str().size(), 12288u);
    EXPECT_EQ(out.str().substr(640), std::string(12288 - 640, '\0'));
    h.setProductType("WARN");
    EXPECT_EQ(h.size(), 1664u);
}

TEST(Header, ProductTypeNamesAndClasses)
{
    struct Case {
        std::uint16_t code;
        const char* name;
        bool scalar, geo, event, raw;
    };
    // The classes are independent of each other: PPI is both scalar and geo-referenced, RHI only
    // scalar, RAW only raw, and STAT none of the four. Codes without a name, here 41 and 100, read
    // as NONE with every class false.
    const Case cases[] = {
        {0, "NONE", false, false, false, false},   {1, "PPI", true, true, false, false},
        {2, "RHI", true, false, false, false},     {6, "TRACK", false, true, true, false},
        {12, "WARN", false, true, true, false},    {15, "RAW", false, false, false, true},
        {20, "STAT", false, false, false, false},  {22, "WIND", false, true, false, false},
        {29, "TDWR", false, true, true, false},    {30, "GAGE", false, true, false, false},
        {36, "THICK", true, true, false, false},   {39, "SWS", false, true, false, false},
        {40, "MLHGT", true, true, false, false},   {41, "NONE", false, false, false, false},
        {100, "NONE", false, false, false, false},
    };
    for (const auto& c : cases) {
        Header h;
        setFrom(h, HeaderImage(c.code));
        EXPECT_EQ(h.getProductType(), c.name) << c.code;
        // The static lookup has to agree with the member that reads the code from the header.
        EXPECT_EQ(Header::ProductType(static_cast<ovda_product_type>(c.code)), c.name);
        EXPECT_EQ(h.isScalar(), c.scalar) << c.code;
        EXPECT_EQ(h.isGeoReferenced(), c.geo) << c.code;
        EXPECT_EQ(h.isEvent(), c.event) << c.code;
        EXPECT_EQ(h.isRaw(), c.raw) << c.code;
    }

    struct NameCase {
        const char* name;
        std::uint16_t code;
    };
    // Names must match exactly: lower case "warn" and "PPI " with a trailing blank both count as
    // unknown, and unknown names store 0.
    const NameCase names[] = {{"WARN", 12}, {"warn", 0},   {"NONE", 0}, {"", 0},
                              {"BASE", 33}, {"MLHGT", 40}, {"PPI ", 0}};
    for (const auto& c : names) {
        Header h;
        // Starting from PPI shows that an unknown name overwrites the type with 0 and doesn't
        // leave the earlier one in place.
        h.setProductType("PPI");
        h.setProductType(c.name);
        std::uint16_t stored;
        std::memcpy(&stored, h.get() + 24, 2);
        EXPECT_EQ(stored, c.code) << c.name;
    }
    for (const auto& row : prod_map) {
        Header h;
        // A row with code 0 can't be told from a failed lookup, which stores 0 too, so it is left
        // out of the round trip.
        if (row.code != 0) {
            h.setProductType(row.name);
            EXPECT_EQ(h.getProductType(), row.name);
        }
    }
}

TEST(Header, DataTypeLookups)
{
    struct Case {
        const char* type;
        int bits;
        std::uint16_t code;
    };
    // The name picks the type and the bits choose among its variants: Z is 2 for 8 bits and 9 for
    // 16. If no variant has the asked width, the name still wins, so Z with 32 bits gives 9 and
    // Height with 16 bits gives the 8-bit code 32. An unknown name gives 34, the code of Null.
    const Case cases[] = {{"Z", 8, 2},      {"Z", 16, 9},       {"Z", 32, 9},       {"User", 32, 38},
                          {"User", 16, 54}, {"Height", 16, 32}, {"Nothing", 8, 34}, {"Xhdr", 0, 0},
                          {"Null", 0, 34},  {"Float", 32, 31},  {"AZDR", 8, 87},    {"Temp", 16, 59}};
    for (const auto& c : cases) {
        Header h;
        h.setOvdaType(c.type, c.bits);
        std::uint16_t stored;
        std::memcpy(&stored, h.get() + 142, 2);
        EXPECT_EQ(stored, c.code) << c.type << ' ' << c.bits;
    }

    struct ReadCase {
        std::uint16_t code;
        const char* storage;
        int bits;
        // The code of the table row that was found, which differs from the stored code when that
        // one is unknown: 200 is answered by row 34.
        int tableCode;
        const char* type;
        const char* units;
    };
    const ReadCase reads[] = {
        {32, "uint8_t", 8, 32, "Height", "km"}, {31, "float", 32, 31, "Float", "none"},
        {0, "none", 0, 0, "Xhdr", "???"},       {200, "none", 0, 34, "Null", "???"},
        {9, "uint16_t", 16, 9, "Z", "dBZ"},     {59, "uint16_t", 16, 59, "Temp", "C\xC2\xB0"},
        {88, "uint16_t", 16, 88, "AZDR", "dB"},
    };
    for (const auto& c : reads) {
        Header h;
        setFrom(h, HeaderImage(1).dataType(c.code));
        EXPECT_EQ(h.getStorage(), std::make_tuple(std::string(c.storage), c.bits, c.tableCode));
        EXPECT_EQ(h.getDataType(), std::make_tuple(std::string(c.type), std::string(c.units)));
    }
    // Every row reads back under its own code, and its storage follows its bits.
    for (const auto& row : data_map) {
        const data_map_entry& found = dataTypeByCode(row.code);
        // Comparing addresses proves that the lookup returns the table's own row and that no
        // earlier row shadows it with the same code.
        EXPECT_EQ(&found, &row);
        const char* expected = row.bits == 8 ? "uint8_t"
            : row.bits == 16                 ? "uint16_t"
            : row.bits == 32                 ? "float"
                                             : "none";
        EXPECT_STREQ(row.storage, expected) << row.code;
    }
}

TEST(Header, FieldAccessorsAtTheirOffsets)
{
    HeaderImage image(1);
    // The values are picked for their edges. The hardware name fills all 16 bytes and leaves no
    // padding, 4000000000 doesn't fit a signed 32-bit integer, and 90000 seconds is 25 hours,
    // which must not wrap to the next day. The ingest time of 45296 seconds is 12 * 3600 + 34 * 60
    // + 56.
    image.dims(100, 200, 3)
        .configName("CFGNAME")
        .hardwareName("HARDWARE16CHARS!")
        .siteName("SITE")
        .ingestTime(2017, 5, 9, 45296)
        .analysisTime(2016, 12, 31, 90000)
        .totalSize(123456)
        .extendedOffset(4000000000u)
        .put<std::uint16_t>(176, 16384);
    Header h;
    setFrom(h, image);
    EXPECT_EQ(h.getDim(), std::make_tuple(100, 200, 3));
    EXPECT_EQ(h.getProductConfigName(), "CFGNAME");
    EXPECT_EQ(h.getIngestHardwareName(), "HARDWARE16CHARS!");
    EXPECT_EQ(h.getSiteName(), "SITE");
    EXPECT_EQ(h.getIngestYMDHHMMSS(), std::make_tuple(2017, 5, 9, 12, 34, 56));
    EXPECT_EQ(h.getAnalysisYMDHHMMSS(), std::make_tuple(2016, 12, 31, 25, 0, 0));
    EXPECT_EQ(h.getTotalSize(), 123456u);
    EXPECT_EQ(h.getExtendedHeaderOffset(), 4000000000u);
    // The angle is a 16-bit fraction of a full circle: 16384 / 65536 * 360 = 90.
    EXPECT_DOUBLE_EQ(h.getPspPpiAngle(), 90.0);

    // Setters write the same bytes as the image.
    Header w;
    w.setProductType("PPI");
    w.setDim(100, 200, 3);
    w.setProductConfigName("CFGNAME");
    w.setIngestHardwareName("HARDWARE16CHARS!");
    w.setSiteName("SITE");
    w.setIngestYMDHHMMSS(2017, 5, 9, 12, 34, 56);
    w.setAnalysisYMDHHMMSS(2016, 12, 31, 25, 0, 0);
    w.setTotalSize(123456);
    w.setExtendedHeaderOffset(4000000000u);
    w.setPspPpiAngle(90.0);
    // Comparing the whole block also catches a setter that writes outside its own field.
    EXPECT_EQ(headerBytes(w), imageBytes(image));

    // A negative total size reads sign-extended; names longer than the field
    // are cut; a NUL inside a name is kept.
    h.setTotalSize(static_cast<std::size_t>(-5));
    EXPECT_EQ(static_cast<std::int64_t>(h.getTotalSize()), -5);
    h.setProductConfigName("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(h.getProductConfigName(), "ABCDEFGHIJKL");
    // The config name covers bytes 74 to 85, so a setter that failed to cut the 16 characters to
    // 12 would spill into this field.
    EXPECT_EQ(std::string(h.get() + 86, 12), "DEFAULT     ") << "next field untouched";
    // Only the blank padding is trimmed on reading; the NULs after AB count as part of the name.
    setFrom(h, HeaderImage(1).text(74, std::string("AB\0\0", 4), 12));
    EXPECT_EQ(h.getProductConfigName(), std::string("AB\0\0", 4));
    setFrom(h, HeaderImage(1).text(74, "", 12));
    // An all-blank field reads as an empty name, and DEFAULT isn't put in its place.
    EXPECT_EQ(h.getProductConfigName(), "");
}

TEST(Header, TimeSecondsAreComputedWithoutOverflow)
{
    Header h;
    h.setIngestYMDHHMMSS(2017, 5, 9, 25, 0, 0);
    std::uint32_t seconds;
    std::memcpy(&seconds, h.get() + 44, 4);
    EXPECT_EQ(seconds, 90000u);
    EXPECT_EQ(h.getIngestYMDHHMMSS(), std::make_tuple(2017, 5, 9, 25, 0, 0));

    // Hours beyond 32-bit seconds keep the low 32 bits; the year keeps 16 bits.
    h.setIngestYMDHHMMSS(70000, 1, 1, 2000000, 0, 0);
    std::memcpy(&seconds, h.get() + 44, 4);
    EXPECT_EQ(seconds, static_cast<std::uint32_t>(2000000ull * 3600ull));
    EXPECT_EQ(std::get<0>(h.getIngestYMDHHMMSS()), 70000 & 0xFFFF);
    // The two bytes at offset 4 of the record are never touched.
    setFrom(h, HeaderImage().put<std::uint16_t>(48, 0x1234));
    h.setIngestYMDHHMMSS(2000, 1, 1, 0, 0, 0);
    std::uint16_t flags;
    std::memcpy(&flags, h.get() + 48, 2);
    EXPECT_EQ(flags, 0x1234);
}

TEST(Header, ProductSpecificAccessors)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Header h;
    // A blank header has no product-specific fields: the double accessors answer NaN and the
    // counting ones 0.
    EXPECT_TRUE(std::isnan(h.getPspPpiAngle()));
    EXPECT_TRUE(std::isnan(h.getPspTimeSpanMinutes()));
    EXPECT_EQ(h.getPspUncompressedSize(), 0u);
    EXPECT_EQ(h.getPspEventCount(), 0u);

    setFrom(h, HeaderImage(1).put<std::uint16_t>(176, 65000));
    // Angles above 180 degrees read as negative: (65000 - 65536) / 65536 * 360 is about -2.94.
    EXPECT_NEAR(h.getPspPpiAngle(), -2.94, 0.005);
    h.setPspPpiAngle(nan); // not finite: nothing stored
    EXPECT_NEAR(h.getPspPpiAngle(), -2.94, 0.005);

    setFrom(h, HeaderImage(7));
    EXPECT_DOUBLE_EQ(h.getPspTimeSpanMinutes(), 60.0);
    // Type 7 keeps the span as 16-bit seconds at byte 182 and holds it to one hour, so 90 minutes
    // are stored as 3600 seconds.
    h.setPspTimeSpanMinutes(90);
    EXPECT_DOUBLE_EQ(h.getPspTimeSpanMinutes(), 60.0);
    std::uint16_t u16;
    std::memcpy(&u16, h.get() + 182, 2);
    EXPECT_EQ(u16, 3600);
    h.setPspTimeSpanMinutes(30);
    EXPECT_DOUBLE_EQ(h.getPspTimeSpanMinutes(), 30.0);

    setFrom(h, HeaderImage(8));
    // Type 8 splits the span into whole hours at byte 186 and remaining seconds at byte 182: 90.5
    // minutes are 5430 seconds, or 1 hour and 1830 seconds.
    h.setPspTimeSpanMinutes(90.5);
    std::int16_t i16;
    std::memcpy(&i16, h.get() + 186, 2);
    std::memcpy(&u16, h.get() + 182, 2);
    EXPECT_EQ(i16, 1);
    EXPECT_EQ(u16, 1830);
    EXPECT_DOUBLE_EQ(h.getPspTimeSpanMinutes(), 90.5);
    // 1e300 is finite but far beyond the fields, and converting it to an integer would be
    // undefined, so it is skipped like NaN and infinity.
    for (double bad : {nan, std::numeric_limits<double>::infinity(), 1e300}) {
        h.setPspTimeSpanMinutes(bad); // skipped
        EXPECT_DOUBLE_EQ(h.getPspTimeSpanMinutes(), 90.5);
    }

    // Type 13 uses the same split as type 8 but with 32-bit fields, the hours at byte 180 and the
    // seconds at byte 220.
    setFrom(h, HeaderImage(13));
    h.setPspTimeSpanMinutes(90.5);
    std::int32_t hours, secs;
    std::memcpy(&hours, h.get() + 180, 4);
    std::memcpy(&secs, h.get() + 220, 4);
    EXPECT_EQ(hours, 1);
    EXPECT_EQ(secs, 1830);
    // Large 32-bit fields: computed in 64 bits, low 32 bits of the seconds.
    setFrom(h, HeaderImage(13).put<std::int32_t>(180, 2000000).put<std::int32_t>(220, 5));
    EXPECT_DOUBLE_EQ(h.getPspTimeSpanMinutes(),
                     static_cast<std::uint32_t>(2000000ull * 3600ull + 5ull) / 60.0);

    Header ppi;
    setFrom(ppi, HeaderImage(1));
    const std::string before = headerBytes(ppi);
    // For a PPI these setters must do nothing, because the bytes they would write belong to other
    // fields of that type.
    ppi.setPspTimeSpanMinutes(90.5);
    ppi.setPspUncompressedSize(77);
    ppi.setPspEventCount(5);
    EXPECT_EQ(headerBytes(ppi), before);

    setFrom(h, HeaderImage(39).put<std::uint32_t>(180, 4000000000u));
    EXPECT_EQ(h.getPspUncompressedSize(), 4000000000u);
    // Only the low 32 bits fit the field, so 0x100000005 leaves 5.
    h.setPspUncompressedSize(0x100000005ull);
    EXPECT_EQ(h.getPspUncompressedSize(), 5u);

    struct EventCase {
        std::uint16_t type;
        std::size_t count;
    };
    // Which types carry a count doesn't follow isEvent(): STAT (20) isn't an event type but has
    // one, while TDWR (29) is an event type and reads 0 even with 7 in the field.
    const EventCase events[] = {{6, 7}, {12, 7}, {20, 7}, {21, 7}, {29, 0}, {1, 0}};
    for (const auto& c : events) {
        setFrom(h, HeaderImage(c.type).put<std::int16_t>(618, 7));
        EXPECT_EQ(h.getPspEventCount(), c.count) << c.type;
    }
    setFrom(h, HeaderImage(12).put<std::int16_t>(618, -1));
    EXPECT_EQ(h.getPspEventCount(), static_cast<std::size_t>(-1)); // widened with its sign
    // The field has 16 bits, so 0x10003 keeps 3.
    h.setPspEventCount(0x10003);
    EXPECT_EQ(h.getPspEventCount(), 3u);
}

TEST(Header, AdjustPrfFromNyquist)
{
    Header h;
    setFrom(h, HeaderImage(1).radar(0, 0, 535, 0));
    // The PRF is 4 * velocity / wavelength. With the wavelength 535 taken as 5.35 cm this is 4 *
    // 13.375 / 0.0535 = 1000.
    h.adjustPRF(13.375);
    std::int32_t prf;
    std::memcpy(&prf, h.get() + 452, 4);
    EXPECT_EQ(prf, 1000);

    setFrom(h, HeaderImage(1).radar(0, 1, 535, 2));
    h.adjustPRF(13.375);
    std::memcpy(&prf, h.get() + 452, 4);
    EXPECT_EQ(prf, 1000);

    // A wavelength of 0 gives an infinite PRF: nothing is stored.
    setFrom(h, HeaderImage(1).radar(777, 0, 0, 0));
    h.adjustPRF(10.0);
    // A NaN velocity is dropped as well, so the earlier 777 survives both calls.
    h.adjustPRF(std::numeric_limits<double>::quiet_NaN());
    std::memcpy(&prf, h.get() + 452, 4);
    EXPECT_EQ(prf, 777);
}

TEST(Header, ResetGivesBlankHeader)
{
    Header h;
    // Starting from the largest header shows that reset() restores the 640-byte size along with
    // the blank values.
    setFrom(h, HeaderImage(15).configName("RAWCFG"));
    EXPECT_EQ(h.size(), 12288u);
    h.reset();
    EXPECT_EQ(headerBytes(h), imageBytes(HeaderImage()));
}

} // namespace
