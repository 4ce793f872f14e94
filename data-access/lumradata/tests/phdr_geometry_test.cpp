/*
 * Checks the functions that turn a raw product header into map geometry and back: the reach in
 * kilometres, the pinned projection and region, and the radar's position. Each test builds header
 * bytes at fixed offsets, calls the functions and compares the results with hand-worked numbers.
 * In the header, lengths are whole centimetres, angles are 32-bit binary angles and radar pixels
 * are thousandths, so tolerances follow from those units. The writing direction is tested by
 * inspecting the stored words and by reading the header back.
 */
#include <ozk/ovda/phdr_geometry.h>

#include "header_bytes_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ozk::ovda;
using ozk::ovda::testing::HeaderBytes;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;
// One unit of a 32-bit binary angle, radians.
constexpr double BIN4 = 2 * PI / 4294967296.0;

// The range functions take a pointer to the block 12 bytes into the header, while the pinning and
// radar functions take the header's start. Offsets given to put and get count from the header's
// start.
const void* pcf(const HeaderBytes& h)
{
    return h.data() + 12;
}

// A 500 x 500 PPI of 1-km pixels about a radar at 60.2 N 24.9 E.
HeaderBytes ppiHeader()
{
    // The y scale is left 0 on purpose of the fallback: north then uses the x scale, so 500 pixels
    // of 100000 cm reach 250 km both ways.
    HeaderBytes h;
    h.productType(1).grid(500, 500, 100000, 0).radar(60.2, 24.9).version("8.13");
    h.projection(MPJ_AZIMUTHAL_EQUIDISTANT, 60.2, 24.9);
    return h;
}

} // namespace

TEST(ProductGeometry, ClassesOfProductTypes)
{
    struct Case {
        int type, geometry, geoRef, pixSize;
    };
    // Columns are type, geometry class, geo-referenced flag and pixel-size flag. Codes 41 and 900
    // share the row 6, 0, 1. The two flags are independent: type 22 is geo-referenced but has no
    // pixel size, type 2 the reverse.
    const Case cases[] = {
        {0, 6, 0, 1},  {1, 1, 1, 1},  {2, 2, 0, 1},  {3, 5, 1, 1},  {4, 4, 0, 1},
        {5, 3, 1, 1},  {9, 6, 0, 0},  {12, 3, 1, 1}, {14, 8, 0, 1}, {15, 6, 0, 1},
        {16, 3, 1, 1}, {18, 4, 0, 1}, {22, 3, 1, 0}, {23, 7, 0, 1}, {26, 5, 1, 1},
        {27, 6, 0, 1}, {35, 6, 0, 0}, {40, 3, 1, 1}, {41, 6, 0, 1}, {900, 6, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.geometry, iProductGeometry(c.type)) << c.type;
        EXPECT_EQ(c.geoRef, lProductIsGeoRef(c.type)) << c.type;
        EXPECT_EQ(c.pixSize, lProductHasPixSize(c.type)) << c.type;
    }
}

TEST(ProductGeometry, ReachEastAndNorth)
{
    struct Case {
        const char* name;
        std::uint16_t type;
        std::int32_t xSize, ySize, xScale, yScale;
        std::int32_t at176, at180, at188;
        double east, north;
    };
    // 100000 cm make one kilometre. PPI: 500 * 100000 / 2 cm is 250 km. RHI: 300 * 50000 cm is 150
    // km, not halved. MAX takes the 100 pixels of byte 188 off first: (600 - 100) * 1 km / 2 is
    // 250 east, (400 - 100) * 2 km / 2 is 300 north. CAPPI: 301 * 100001 is 30100301 cm, whose
    // half keeps its .5 east and loses it north.
    const Case cases[] = {
        {"ppi, north falls back to x scale", 1, 500, 500, 100000, 0, 0, 0, 0, 250, 250},
        {"rhi, no halving", 2, 300, 100, 50000, 20000, 0, 0, 0, 150, 20},
        {"rti", 14, 300, 100, 50000, 20000, 0, 0, 0, 20, 20},
        {"vvp", 9, 10, 10, 1000, 1000, 0, 12345600, 0, 123.456, 123.456},
        {"raw", 15, 10, 10, 1000, 1000, 0, -500000, 0, -5, -5},
        {"max", 16, 600, 400, 100000, 200000, 0, 0, 100, 250, 300},
        {"wind", 22, 10, 10, 1000, 1000, 0, 0, 7000000, 70, 70},
        {"vad", 35, 10, 10, 1000, 1000, 1000000, 3000000, 0, 20, 30},
        {"tdwr: half width east, byte 180 north", 29, 400, 400, 100000, 100000, 0, 9000000, 0, 200, 90},
        {"cappi, north halved in integers", 3, 301, 301, 100001, 100001, 0, 0, 0, 150.501505, 150.5015},
        {"none", 0, 500, 500, 100000, 100000, 0, 1, 1, 0, 0},
        {"unknown type", 41, 500, 500, 100000, 100000, 0, 1, 1, 0, 0},
        // North is formed in 64 bits: 2^31 and more centimetres stay exact.
        {"wide grid", 2, 30000, 30000, 100000, 100000, 0, 0, 0, 30000, 30000},
    };
    for (const Case& c : cases) {
        HeaderBytes h;
        h.productType(c.type).grid(c.xSize, c.ySize, c.xScale, c.yScale);
        h.put<std::int32_t>(176, c.at176).put<std::int32_t>(180, c.at180).put<std::int32_t>(188, c.at188);
        EXPECT_DOUBLE_EQ(c.east, fMaxRangeFromPCF(pcf(h))) << c.name;
        EXPECT_DOUBLE_EQ(c.north, fMaxNorthFromPCF(pcf(h))) << c.name;
    }
    // The beam's reach is byte 180 read as unsigned.
    HeaderBytes beam;
    // The same word gives two answers: 4294967295 cm unsigned is 42949.67295 km, while the north
    // function reads it signed as -1 cm.
    beam.productType(23).put<std::uint32_t>(180, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(42949.67295, fMaxRangeFromPCF(pcf(beam)));
    EXPECT_DOUBLE_EQ(-0.00001, fMaxNorthFromPCF(pcf(beam)));
}

TEST(ProductGeometry, PinsAzimuthalRegionOfAPpi)
{
    HeaderBytes h = ppiHeader();
    mpj_projection proj;
    mpj_region region;
    ASSERT_EQ(MPJ_OK, phdr_pin_region(&proj, &region, h.data(), nullptr));
    EXPECT_EQ(MPJ_AZIMUTHAL_EQUIDISTANT, proj.type);
    // A binary angle cannot hold 60.2 degrees exactly, so one unit of the stored word is the
    // allowed error.
    EXPECT_NEAR(60.2 * DEG, proj.centre.latitude, BIN4);
    EXPECT_EQ(500.0, region.columns);
    EXPECT_NEAR(500.0, region.rows, 1e-6);
    EXPECT_NEAR(250.0, region.map_ne.x, 1e-3);
    EXPECT_NEAR(-250.0, region.map_sw.y, 1e-3);

    // The radar in the middle of the image is the image centre.
    h.radarPixel(250000, 250000);
    mpj_earth_pos radar{};
    ASSERT_EQ(MPJ_OK, RadPosFromPheader(h.data(), &radar));
    EXPECT_NEAR(60.2 * DEG, radar.latitude, 1e-7);
    EXPECT_NEAR(24.9 * DEG, radar.longitude, 1e-7);

    // Caller's counts replace the header's sizes.
    const std::int32_t counts[2] = {250, 125};
    ASSERT_EQ(MPJ_OK, phdr_pin_region(&proj, &region, h.data(), counts));
    EXPECT_EQ(250.0, region.columns);
    EXPECT_NEAR(125.0, region.rows, 1e-9);
    EXPECT_NEAR(125.0, region.map_ne.y, 1e-3);
}

TEST(ProductGeometry, PixelCountsByProductType)
{
    struct Case {
        const char* name;
        std::uint16_t type;
        std::int32_t xSize, ySize, at188;
        double columns, rows;
    };
    // MAX loses the 100 panel pixels on both axes, 600 to 500, unless that leaves too few: 105
    // columns would shrink to 5, so both counts stay as stored. Wind gives 720 by 720 whatever its
    // grid says.
    const Case cases[] = {
        {"max reduced by its side panels", 16, 600, 600, 100, 500, 500},
        {"max too narrow to reduce", 16, 105, 600, 100, 105, 600},
        {"wind", 22, 10, 10, 0, 720, 720},
    };
    for (const Case& c : cases) {
        HeaderBytes h;
        h.productType(c.type).grid(c.xSize, c.ySize, 100000, 100000).radar(45, 7).version("8.13");
        h.put<std::int32_t>(188, c.at188);
        // The wind product takes its reach from byte 188, so the table's 0 is replaced by 20000000
        // cm, which is 200 km.
        if (c.type == 22)
            h.put<std::int32_t>(188, 20000000);
        mpj_projection proj;
        mpj_region region;
        EXPECT_EQ(MPJ_OK, phdr_pin_region(&proj, &region, h.data(), nullptr)) << c.name;
        EXPECT_EQ(c.columns, region.columns) << c.name;
        EXPECT_NEAR(c.rows, region.rows, 1e-6) << c.name;
        EXPECT_EQ(MPJ_AZIMUTHAL_EQUIDISTANT, proj.type) << c.name;
    }
    // The wind product's radar position is read directly.
    HeaderBytes wind;
    wind.productType(22).radar(-12.5, 130.75).radarPixel(1, 1);
    // The flags start at a nonzero value to show that the call fills in latitude and longitude and
    // leaves them alone.
    mpj_earth_pos radar{0, 0, 5};
    ASSERT_EQ(MPJ_OK, RadPosFromPheader(wind.data(), &radar));
    EXPECT_NEAR(-12.5 * DEG, radar.latitude, BIN4);
    EXPECT_NEAR(130.75 * DEG, radar.longitude, BIN4);
    EXPECT_EQ(5u, radar.flags);
}

TEST(ProductGeometry, ProjectionFieldsByVersion)
{
    struct Case {
        const char* name;
        const char* version;
        std::uint8_t code;
        double expectedType, centreLatDeg;
    };
    // The stored centre latitude is 0 and the radar stands at 52. A Mercator header of version
    // 8.13 uses the stored 0, the older ones the radar's latitude, and polar stereographic the
    // pole. Versions that are too low or unreadable fall back to the azimuthal projection about
    // the radar. Digits count up to the first other character, so "0x10" is 0, "1e3" is 1 and
    // "8.1beta" is 8.1.
    const Case cases[] = {
        {"mercator of an older header", "8.10", MPJ_MERCATOR, MPJ_MERCATOR, 52.0},
        {"mercator of the blank header's version", "8.13", MPJ_MERCATOR, MPJ_MERCATOR, 0.0},
        {"polar stereographic of an older header", "7.2", MPJ_POLAR_STEREOGRAPHIC, MPJ_POLAR_STEREOGRAPHIC,
         90.0},
        {"leading blanks", "  8.2", MPJ_EQUIDISTANT_CYLINDRICAL, MPJ_EQUIDISTANT_CYLINDRICAL, 0.0},
        {"version 5.495 has no projection fields", "5.495", MPJ_MERCATOR, MPJ_AZIMUTHAL_EQUIDISTANT, 52.0},
        {"text that is no number", "v8.13", MPJ_MERCATOR, MPJ_AZIMUTHAL_EQUIDISTANT, 52.0},
        {"empty text", "", MPJ_MERCATOR, MPJ_AZIMUTHAL_EQUIDISTANT, 52.0},
        {"a point alone", ".", MPJ_MERCATOR, MPJ_AZIMUTHAL_EQUIDISTANT, 52.0},
        {"decimal digits only, no hexadecimal", "0x10", MPJ_MERCATOR, MPJ_AZIMUTHAL_EQUIDISTANT, 52.0},
        {"decimal digits only, no exponent", "1e3", MPJ_MERCATOR, MPJ_AZIMUTHAL_EQUIDISTANT, 52.0},
        {"text after the number", "8.1beta", MPJ_MERCATOR, MPJ_MERCATOR, 52.0},
    };
    for (const Case& c : cases) {
        HeaderBytes h;
        h.productType(3).grid(200, 200, 100000, 100000).radar(52, 5).version(c.version);
        // The earth's radius is in centimetres and the inverse flattening in millionths: 637813700
        // is 6378.137 km and 298257224 is 298.257224.
        h.projection(c.code, 0, 5).earth(637813700, 298257224);
        mpj_projection proj;
        mpj_region region;
        EXPECT_EQ(MPJ_OK, phdr_pin_region(&proj, &region, h.data(), nullptr)) << c.name;
        EXPECT_EQ(c.expectedType, proj.type) << c.name;
        EXPECT_NEAR(c.centreLatDeg * DEG, proj.centre.latitude, BIN4) << c.name;
        if (c.expectedType != MPJ_AZIMUTHAL_EQUIDISTANT) {
            EXPECT_DOUBLE_EQ(6378.137, proj.equatorial_radius) << c.name;
            EXPECT_DOUBLE_EQ(298.257224, proj.inverse_flattening) << c.name;
        } else {
            // When the projection fields are ignored, so are the earth fields, and the sphere's
            // radius is used.
            EXPECT_EQ(MPJ_SPHERE_RADIUS_KM, proj.equatorial_radius) << c.name;
        }
    }
}

TEST(ProductGeometry, VersionTextEndsWithItsField)
{
    // Eight digits fill the field; the next field continues with ".9".
    // Read within its field the version is 5, below the projection fields.
    HeaderBytes h;
    h.productType(3).grid(200, 200, 100000, 100000).radar(52, 5);
    h.projection(MPJ_EQUIDISTANT_CYLINDRICAL, 0, 5);
    h.text(348, "00000005").text(356, ".9");
    mpj_projection proj;
    mpj_region region;
    ASSERT_EQ(MPJ_OK, phdr_pin_region(&proj, &region, h.data(), nullptr));
    EXPECT_EQ(MPJ_AZIMUTHAL_EQUIDISTANT, proj.type);

    // Only the last digit changes, yet the stored projection is now used, which shows that the
    // earlier fallback came from the version and not from the other fields.
    h.text(348, "00000006");
    ASSERT_EQ(MPJ_OK, phdr_pin_region(&proj, &region, h.data(), nullptr));
    EXPECT_EQ(MPJ_EQUIDISTANT_CYLINDRICAL, proj.type);
}

TEST(ProductGeometry, WritesProjectionAndRegion)
{
    mpj_projection proj{};
    proj.type = MPJ_LAMBERT_CONFORMAL;
    proj.centre = {50 * DEG, 10 * DEG, 0};
    proj.standard_parallel_1 = 40 * DEG;
    proj.standard_parallel_2 = 60 * DEG;
    proj.equatorial_radius = 6378.137;
    proj.inverse_flattening = 298.257223563;
    mpj_region region{};
    region.earth_centre = {51 * DEG, 12 * DEG, 0};
    // These are half extents: 2 * 300 km over 600 columns gives pixels of 1 km, and so does 2 *
    // 200 km over 400 rows.
    region.earth_de = 300;
    region.earth_dn = 200;
    region.columns = 600;
    region.rows = 400;
    // Pinning completes the region from the centre and the two half extents. It must come before
    // the header is written and before map_ne is compared below.
    ASSERT_EQ(MPJ_OK, mpj_pin_region_xy(&proj, &region, MPJ_EARTH_CENTRE | MPJ_EARTH_DN | MPJ_EARTH_DE));

    HeaderBytes h;
    // The scales start at 0, so the values checked at bytes 100 and 104 can only come from the
    // call.
    h.productType(3).grid(600, 400, 0, 0).version("8.13");
    phdr_from_proj_region(h.data(), &proj, &region);
    EXPECT_EQ(MPJ_LAMBERT_CONFORMAL, h.get<std::uint8_t>(158));
    EXPECT_EQ(637813700u, h.get<std::uint32_t>(552));
    // 298.257223563 in millionths is rounded to the nearest whole number, not cut off.
    EXPECT_EQ(298257224u, h.get<std::uint32_t>(556));
    EXPECT_EQ(std::lround(2 * region.earth_de / 600 * 100000), h.get<std::int32_t>(100));
    EXPECT_EQ(std::lround(2 * region.earth_dn / region.rows * 100000), h.get<std::int32_t>(104));
    EXPECT_NEAR(51.0, h.angleDegrees(440), 1e-6);
    EXPECT_NEAR(12.0, h.angleDegrees(444), 1e-6);
    EXPECT_NEAR(50.0, h.angleDegrees(572), 1e-6);
    EXPECT_NEAR(10.0, h.angleDegrees(576), 1e-6);
    EXPECT_NEAR(40.0, h.angleDegrees(544), 1e-6);
    EXPECT_NEAR(60.0, h.angleDegrees(548), 1e-6);
    // The lowest bit of the stored latitude word has to be clear.
    EXPECT_EQ(0u, h.get<std::uint32_t>(440) % 2);

    // Read back, the header gives the same projection and region.
    mpj_projection back;
    mpj_region backRegion;
    ASSERT_EQ(MPJ_OK, phdr_pin_region(&back, &backRegion, h.data(), nullptr));
    EXPECT_EQ(MPJ_LAMBERT_CONFORMAL, back.type);
    EXPECT_NEAR(proj.standard_parallel_2, back.standard_parallel_2, 1e-8);
    EXPECT_NEAR(region.map_ne.x, backRegion.map_ne.x, 1e-3);
    EXPECT_NEAR(region.map_ne.y, backRegion.map_ne.y, 1e-3);

    // The radar: placed on its pixel, or in the middle without a position.
    const mpj_earth_pos radar = region.earth_centre;
    EXPECT_EQ(MPJ_OK, phdr_from_radpos(h.data(), 3, &proj, &region, &radar));
    // The radar is the region's centre, hence pixel 300 of 600 and 200 of 400, in thousandths.
    EXPECT_NEAR(300000, h.get<std::int32_t>(124), 2);
    EXPECT_NEAR(200000, h.get<std::int32_t>(128), 2);
    mpj_earth_pos found{};
    EXPECT_EQ(MPJ_OK, RadPosFromPheader(h.data(), &found));
    EXPECT_NEAR(radar.latitude, found.latitude, 1e-7);
    EXPECT_NEAR(radar.longitude, found.longitude, 1e-7);

    // New counts make the middle differ from the position written before, so the check shows that
    // the words were rewritten.
    region.columns = 500;
    region.rows = 500;
    EXPECT_EQ(MPJ_OK, phdr_from_radpos(h.data(), 3, &proj, &region, nullptr));
    EXPECT_EQ(250000, h.get<std::int32_t>(124));
    EXPECT_EQ(250000, h.get<std::int32_t>(128));

    // A type without a geo-referenced image takes the position as such.
    HeaderBytes vvp;
    const mpj_earth_pos site{-33.9 * DEG, 18.6 * DEG, 0};
    // The product type is the argument 9; the header's own type is not set here. The pixel words
    // stay 0, as only latitude and longitude are stored.
    EXPECT_EQ(MPJ_OK, phdr_from_radpos(vvp.data(), 9, &proj, &region, &site));
    EXPECT_NEAR(-33.9, vvp.angleDegrees(440), 1e-6);
    EXPECT_NEAR(18.6, vvp.angleDegrees(444), 1e-6);
    EXPECT_EQ(0, vvp.get<std::int32_t>(124));

    // A position the projection cannot place: the middle, and its status.
    mpj_projection unknown = proj;
    unknown.type = 12;
    EXPECT_EQ(MPJ_UNKNOWN_PROJECTION, phdr_from_radpos(h.data(), 3, &unknown, &region, &radar));
    EXPECT_EQ(250000, h.get<std::int32_t>(124));
}

TEST(ProductGeometry, StoresOutOfRangeValuesSafely)
{
    mpj_projection proj{};
    proj.type = MPJ_AZIMUTHAL_EQUIDISTANT;
    // In centimetres this radius is 1e17, far above the unsigned 32-bit limit. The region is not
    // pinned, so the extreme values reach the writer as they are.
    proj.equatorial_radius = 1e12;
    proj.inverse_flattening = std::numeric_limits<double>::quiet_NaN();
    mpj_region region{};
    region.earth_centre.latitude = std::numeric_limits<double>::quiet_NaN();
    region.earth_de = 1e300;
    region.earth_dn = -1e300;
    region.columns = 1;
    region.rows = 1;
    HeaderBytes h;
    // Nonzero markers tell a word that was kept from one overwritten with 0.
    h.put<std::uint32_t>(556, 123u).put<std::uint32_t>(440, 77u);
    phdr_from_proj_region(h.data(), &proj, &region);
    EXPECT_EQ(0xFFFFFFFFu, h.get<std::uint32_t>(552)); // clamped
    EXPECT_EQ(123u, h.get<std::uint32_t>(556));        // not a number: kept
    EXPECT_EQ(77u, h.get<std::uint32_t>(440));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), h.get<std::int32_t>(100));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), h.get<std::int32_t>(104));

    // Half of these counts in thousandths exceeds the signed range, infinity included, and both
    // words stop at the maximum. Without a radar position the status is MPJ_OK even with this
    // projection's NaN.
    region.columns = 1e20;
    region.rows = std::numeric_limits<double>::infinity();
    EXPECT_EQ(MPJ_OK, phdr_from_radpos(h.data(), 3, &proj, &region, nullptr));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), h.get<std::int32_t>(124));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), h.get<std::int32_t>(128));
}
