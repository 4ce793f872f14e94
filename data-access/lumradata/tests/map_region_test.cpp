/*
 * Tests how a map region is completed from a few known items, how it is rescaled, and how pixels
 * convert to earth positions and back. Each test builds a projection and a partly filled region,
 * passes a bit word naming the items that count as input, and checks the status and the derived
 * fields. The later checks in a test often use the region pinned earlier, so the pinning calls are
 * asserted and stop the test when they fail.
 */
#include <ozk/ovda/map_region.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace ozk::ovda;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;

mpj_projection projection(std::uint8_t type, double latDeg, double lonDeg)
{
    // Value initialisation zeroes the fields not set here, such as the standard parallels, which
    // the Lambert tests fill in afterwards.
    mpj_projection p{};
    p.type = type;
    p.centre = {latDeg * DEG, lonDeg * DEG, 0};
    return p;
}

// A region known by its earth centre and both earth distances, as a
// product header describes it.
mpj_region centredRegion(double latDeg, double lonDeg, double east, double north, double columns,
                         double rows = 0.0)
{
    // Everything not given stays 0. A row count of 0 is fine for mpj_pin_region_x, which derives
    // the rows; mpj_pin_region_xy is given a count by its tests.
    mpj_region g{};
    g.earth_centre = {latDeg * DEG, lonDeg * DEG, 0};
    g.earth_de = east;
    g.earth_dn = north;
    g.columns = columns;
    g.rows = rows;
    return g;
}

// Names exactly the items centredRegion fills as position and distances, so the two are used
// together.
constexpr std::uint32_t HEADER_BITS = MPJ_EARTH_CENTRE | MPJ_EARTH_DN | MPJ_EARTH_DE;

// Distance over the earth between two positions, in the same unit as the region's earth distances.
double range(const mpj_earth_pos& a, const mpj_earth_pos& b)
{
    mpj_polar_pos polar;
    PolarFromEarth(&a, &b, &polar);
    return polar.range;
}

} // namespace

TEST(RegionPinning, AzimuthalRegionFromEarthDistances)
{
    // The region is centred on the projection centre, so its corners must lie symmetrically around
    // map position (0, 0).
    const mpj_projection p = projection(MPJ_AZIMUTHAL_EQUIDISTANT, 60, 25);
    mpj_region g = centredRegion(60, 25, 100, 100, 200);
    ASSERT_EQ(MPJ_OK, mpj_pin_region_x(&p, &g, HEADER_BITS));
    // The centre's own range is the law of cosines' rounding: within a metre.
    EXPECT_NEAR(-100.0, g.map_sw.x, 1e-3);
    EXPECT_NEAR(-100.0, g.map_sw.y, 1e-3);
    EXPECT_NEAR(100.0, g.map_ne.x, 1e-3);
    EXPECT_NEAR(100.0, g.map_ne.y, 1e-3);
    EXPECT_NEAR(100.0, g.map_de, 1e-3);
    EXPECT_NEAR(100.0, g.map_dn, 1e-3);
    // The map is 200 wide over 200 columns, so one unit per pixel; the height of 200 then needs
    // 200 rows.
    EXPECT_NEAR(200.0, g.rows, 1e-3);
    // The earth distances reach from the centre to one side: 2 * 100 over 200 columns gives a
    // scale of 1.
    EXPECT_NEAR(1.0, mpj_get_earth_scale_e(&g), 1e-12);
    EXPECT_NEAR(1.0, mpj_get_earth_scale_n(&g), 1e-3);
    // Derived earth items agree with the map.
    EXPECT_NEAR(100.0, range(g.earth_centre, g.earth_east), 1e-3);
    EXPECT_NEAR(100.0, range(g.earth_centre, g.earth_north), 1e-3);
    EXPECT_NEAR(g.earth_centre.longitude, g.earth_north.longitude, 1e-6);

    // The pixel in the middle is the centre; the SW pixel the SW corner.
    mpj_earth_pos e{};
    // Pixel coordinates are continuous and run from (0, 0) at the SW corner, so half the columns
    // and rows, about (100, 100), is the centre.
    const mpj_map_pos middle{g.columns / 2, g.rows / 2};
    ASSERT_EQ(MPJ_OK, mpj_pixel_to_earth(&p, &g, &middle, &e));
    EXPECT_NEAR(60 * DEG, e.latitude, 1e-9);
    EXPECT_NEAR(25 * DEG, e.longitude, 1e-9);
    mpj_map_pos px{};
    std::uint8_t visible = 0;
    ASSERT_EQ(MPJ_OK, mpj_earth_to_pixel(&p, &g, &g.earth_sw, &px, &visible));
    EXPECT_EQ(1, visible);
    EXPECT_NEAR(0.0, px.x, 1e-3);
    EXPECT_NEAR(0.0, px.y, 1e-3);
    // A fractional pixel with unequal coordinates, taken to earth and back, also shows up swapped
    // axes or rounding to whole pixels.
    const mpj_map_pos corner{37.25, 151.5};
    ASSERT_EQ(MPJ_OK, mpj_pixel_to_earth(&p, &g, &corner, &e));
    ASSERT_EQ(MPJ_OK, mpj_earth_to_pixel(&p, &g, &e, &px, &visible));
    EXPECT_NEAR(37.25, px.x, 1e-3);
    EXPECT_NEAR(151.5, px.y, 1e-3);

    // With no columns the conversion must return a status, and the scale must be 0 instead of a
    // division by zero.
    mpj_region empty = g;
    empty.columns = 0;
    EXPECT_EQ(MPJ_REGION_NO_PIXELS, mpj_pixel_to_earth(&p, &empty, &middle, &e));
    EXPECT_EQ(0.0, mpj_get_earth_scale_e(&empty));
    // A region without width has nothing to divide by when a map position is turned into a pixel,
    // and it has a status of its own.
    empty.map_ne.x = empty.map_sw.x;
    EXPECT_EQ(MPJ_REGION_ZERO_WIDTH, mpj_earth_to_pixel(&p, &empty, &e, &px, &visible));
}

TEST(RegionPinning, RowsOfTheCallerRescaleTheRegion)
{
    const mpj_projection p = projection(MPJ_AZIMUTHAL_EQUIDISTANT, -33, 151);
    // Equal distances over 200 columns would call for 200 rows, but the caller asks for 100. The
    // columns and east distance hold, so the north distance halves from 100 to 50.
    mpj_region g = centredRegion(-33, 151, 100, 100, 200, 100);
    ASSERT_EQ(MPJ_OK, mpj_pin_region_xy(&p, &g, HEADER_BITS));
    EXPECT_NEAR(100.0, g.rows, 1e-9);
    EXPECT_NEAR(50.0, g.map_ne.y, 1e-3);
    EXPECT_NEAR(-50.0, g.map_sw.y, 1e-3);
    EXPECT_NEAR(100.0, g.map_ne.x, 1e-3);
    EXPECT_NEAR(50.0, g.earth_dn, 1e-3);
    EXPECT_NEAR(50.0, g.map_dn, 1e-3);
    EXPECT_NEAR(1.0, mpj_get_earth_scale_n(&g), 1e-3);

    // Rows that already fit are kept without rescaling.
    mpj_region same = centredRegion(-33, 151, 100, 100, 200, 200);
    ASSERT_EQ(MPJ_OK, mpj_pin_region_xy(&p, &same, HEADER_BITS));
    // 200 rows match the square region, so the north edge stays at 100.
    EXPECT_NEAR(100.0, same.map_ne.y, 1e-3);
}

TEST(RegionPinning, OtherKnownItems)
{
    // Pin once from the centre, then again from what that gave.
    const mpj_projection p = projection(MPJ_LAMBERT_CONFORMAL, 50, 10);
    mpj_projection lambert = p;
    lambert.standard_parallel_1 = 40 * DEG;
    lambert.standard_parallel_2 = 60 * DEG;
    // The centre is off the projection centre, so the corners are not symmetric and a mixed-up
    // corner or sign would show.
    mpj_region base = centredRegion(51, 12, 300, 200, 600);
    ASSERT_EQ(MPJ_OK, mpj_pin_region_x(&lambert, &base, HEADER_BITS));

    struct Case {
        const char* name;
        std::uint32_t known;
    };
    const Case cases[] = {
        {"corners", MPJ_EARTH_SW | MPJ_EARTH_NE},
        {"centre and map distances", MPJ_EARTH_CENTRE | MPJ_MAP_DN | MPJ_MAP_DE},
        {"sw and map distances", MPJ_EARTH_SW | MPJ_MAP_DN | MPJ_MAP_DE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets the same filled items; only the bits in c.known say which of them count
        // as input. All cases must lead back to the base region.
        mpj_region g{};
        g.earth_sw = base.earth_sw;
        g.earth_ne = base.earth_ne;
        g.earth_centre = base.earth_centre;
        g.map_de = base.map_de;
        g.map_dn = base.map_dn;
        g.columns = base.columns;
        ASSERT_EQ(MPJ_OK, mpj_pin_region_x(&lambert, &g, c.known));
        EXPECT_NEAR(base.map_sw.x, g.map_sw.x, 1e-6);
        EXPECT_NEAR(base.map_sw.y, g.map_sw.y, 1e-6);
        EXPECT_NEAR(base.map_ne.x, g.map_ne.x, 1e-6);
        EXPECT_NEAR(base.map_ne.y, g.map_ne.y, 1e-6);
        EXPECT_NEAR(base.rows, g.rows, 1e-6);
        // The east distance is derived again from the pinned map, so it is held to a looser limit
        // than the map corners.
        EXPECT_NEAR(base.earth_de, g.earth_de, 1e-4);
    }
}

// One row for each way a region is accepted or refused. Most refused rows change a single thing
// from an accepted one, so the status can be traced to that change.
TEST(RegionPinning, StatusCodes)
{
    const mpj_projection ae = projection(MPJ_AZIMUTHAL_EQUIDISTANT, 45, 5);
    struct Case {
        const char* name;
        mpj_projection proj;
        mpj_region region;
        std::uint32_t known;
        int status;
    };
    mpj_region flagged = centredRegion(45, 5, 100, 100, 100);
    flagged.earth_centre.flags = MPJ_POS_INVALID;
    // The limits are wider than the geographic ones: 200 degrees exceeds pi for a latitude, and
    // 400 degrees exceeds 2 pi for a longitude.
    mpj_region badLatitude = centredRegion(200, 5, 100, 100, 100);
    mpj_region badLongitude = centredRegion(45, 400, 100, 100, 100);
    mpj_region nanDistance = centredRegion(45, 5, std::nan(""), 100, 100);
    mpj_projection lambertCrossing = projection(MPJ_LAMBERT_CONFORMAL, 45, 5);
    lambertCrossing.standard_parallel_1 = 30 * DEG;
    lambertCrossing.standard_parallel_2 = -30 * DEG;
    mpj_projection lambertFlat = lambertCrossing;
    // Both parallels are on the same side of the equator here, yet 0.05 degrees is too close to
    // it.
    lambertFlat.standard_parallel_1 = 0.05 * DEG;
    lambertFlat.standard_parallel_2 = 40 * DEG;
    mpj_projection lambertSouth = lambertCrossing;
    // Centre and parallels are all moved south together, which must be accepted just like the
    // northern cone.
    lambertSouth.centre.latitude = -45 * DEG;
    lambertSouth.standard_parallel_1 = -30 * DEG;
    lambertSouth.standard_parallel_2 = -60 * DEG;
    mpj_projection lambertNorth = lambertCrossing;
    lambertNorth.standard_parallel_1 = 40 * DEG;
    lambertNorth.standard_parallel_2 = 60 * DEG;
    mpj_region mapOnly = centredRegion(45, 5, 100, 100, 100);
    // The centre is filled in as well, but its bit is left out of the known word, so the map
    // distances have no earth position to hang on.
    mapOnly.map_de = mapOnly.map_dn = 100;
    mpj_projection unknown = ae;
    unknown.type = 9;
    // The Lambert limit is an angle on the sphere, not a longitude difference. From the centre at
    // 45 N 5 E, the point 30 N 100 E is 95 degrees of longitude away but only about 72 degrees of
    // arc, so it passes; 30 N 150 E is about 98 degrees away and fails. The largest east distance
    // tried, 20015.09, lies just above half the circumference of a sphere of radius 6371, about
    // 20015.087.
    const Case cases[] = {
        {"pinned", ae, centredRegion(45, 5, 100, 100, 100), HEADER_BITS, MPJ_OK},
        {"no earth side", ae, mapOnly, MPJ_MAP_DE | MPJ_MAP_DN, MPJ_REGION_UNDETERMINED},
        {"only a centre", ae, centredRegion(45, 5, 100, 100, 100), MPJ_EARTH_CENTRE, MPJ_REGION_UNDETERMINED},
        {"east distance 0", ae, centredRegion(45, 5, 0, 100, 100), HEADER_BITS, MPJ_BAD_ARGUMENT},
        {"east distance too far", ae, centredRegion(45, 5, 20015.09, 100, 100), HEADER_BITS,
         MPJ_BAD_ARGUMENT},
        {"north distance negative", ae, centredRegion(45, 5, 100, -1, 100), HEADER_BITS, MPJ_BAD_ARGUMENT},
        {"distance not a number", ae, nanDistance, HEADER_BITS, MPJ_BAD_ARGUMENT},
        {"flagged centre", ae, flagged, HEADER_BITS, MPJ_BAD_ARGUMENT},
        {"latitude beyond pi", ae, badLatitude, HEADER_BITS, MPJ_BAD_ARGUMENT},
        {"longitude beyond 2 pi", ae, badLongitude, HEADER_BITS, MPJ_BAD_ARGUMENT},
        {"unknown projection", unknown, centredRegion(45, 5, 100, 100, 100), HEADER_BITS,
         MPJ_UNKNOWN_PROJECTION},
        {"lambert parallels across the equator", lambertCrossing, centredRegion(45, 5, 100, 100, 100),
         HEADER_BITS, MPJ_REGION_NOT_VALID},
        {"lambert parallel near the equator", lambertFlat, centredRegion(45, 5, 100, 100, 100), HEADER_BITS,
         MPJ_REGION_NOT_VALID},
        {"southern lambert", lambertSouth, centredRegion(-45, 5, 100, 100, 100), HEADER_BITS, MPJ_OK},
        {"lambert region beyond a quarter circle", lambertNorth, centredRegion(30, 150, 100, 100, 100),
         HEADER_BITS, MPJ_REGION_NOT_VALID},
        {"lambert region within a quarter circle", lambertNorth, centredRegion(30, 100, 100, 100, 100),
         HEADER_BITS, MPJ_OK},
        {"perspective beyond a quarter circle", projection(MPJ_VERTICAL_PERSPECTIVE, 0, 0),
         centredRegion(0, 95, 100, 100, 100), HEADER_BITS, MPJ_REGION_NOT_VALID},
        {"gnomonic near", projection(MPJ_GNOMONIC, 0, 0), centredRegion(10, 10, 100, 100, 100), HEADER_BITS,
         MPJ_OK},
        {"transverse mercator 40 degrees off", projection(MPJ_TRANSVERSE_MERCATOR, 0, 0),
         centredRegion(10, 40, 100, 100, 100), HEADER_BITS, MPJ_REGION_NOT_VALID},
        {"transverse mercator 30 degrees off", projection(MPJ_TRANSVERSE_MERCATOR, 0, 0),
         centredRegion(10, 30, 100, 100, 100), HEADER_BITS, MPJ_OK},
        {"mercator", projection(MPJ_MERCATOR, 50, 0), centredRegion(50, 3, 100, 100, 100), HEADER_BITS,
         MPJ_OK},
    };
    // A cone across the equator has no usable constants: its inverse
    // reports on standard error while the region is derived.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        // Pinning writes into the region, so the table row is copied first.
        mpj_region g = c.region;
        EXPECT_EQ(c.status, mpj_pin_region_x(&c.proj, &g, c.known)) << c.name;
    }
    // Ends the capture started before the loop. The text is dropped, so only the status codes are
    // tested.
    testing::internal::GetCapturedStderr();
    // The word is narrowed to the caller's inputs: map bits are derived.
    mpj_region g = centredRegion(45, 5, 100, 100, 100);
    EXPECT_EQ(MPJ_REGION_UNDETERMINED, mpj_pin_region_x(&ae, &g, MPJ_MAP_CENTRE | MPJ_MAP_NE));

    // Rescaling needs a valid projection and a reference point.
    g = centredRegion(45, 5, 100, 100, 100);
    // A map distance alone names no earth position to hold fixed while the region is rescaled.
    EXPECT_EQ(MPJ_NO_REFERENCE_POINT, mpj_rescale_region(&ae, &g, MPJ_MAP_DE, 0.5));
    EXPECT_EQ(MPJ_UNKNOWN_PROJECTION, mpj_rescale_region(&unknown, &g, HEADER_BITS, 0.5));
}

TEST(RegionPinning, RescaleAboutEachReference)
{
    const mpj_projection p = projection(MPJ_EQUIDISTANT_CYLINDRICAL, 0, 0);
    mpj_region base = centredRegion(10, 20, 200, 200, 400);
    ASSERT_EQ(MPJ_OK, mpj_pin_region_x(&p, &base, HEADER_BITS));
    // Width before rescaling, to compare with the cases that hold the east distance.
    const double width = base.map_ne.x - base.map_sw.x;
    struct Case {
        std::uint32_t known;
        double ratio;
    };
    const Case cases[] = {
        {MPJ_EARTH_CENTRE | MPJ_MAP_DE, 0.5}, {MPJ_EARTH_SW | MPJ_MAP_DE, 0.25},
        {MPJ_EARTH_NE | MPJ_MAP_DE, 0.75},    {MPJ_EARTH_CENTRE | MPJ_MAP_DN, 2.0},
        {MPJ_EARTH_NE | MPJ_MAP_DN, 0.5},
    };
    for (const Case& c : cases) {
        // Each case starts from the same pinned region, so the ratios do not build up from one
        // case to the next.
        mpj_region g = base;
        ASSERT_EQ(MPJ_OK, mpj_rescale_region(&p, &g, c.known, c.ratio)) << c.known;
        // The ratio is rows per column: 0.5 with 400 columns gives 200 rows.
        EXPECT_NEAR(c.ratio * g.columns, g.rows, 1e-9) << c.known;
        // With the east distance known the width must hold and the height takes up the ratio. With
        // the north distance known the width may change, so it is not compared.
        if (c.known & MPJ_MAP_DE) {
            EXPECT_NEAR(width, g.map_ne.x - g.map_sw.x, 1e-9);
        }
    }
}

TEST(RegionPinning, SearchAlongAnAxis)
{
    // This projection keeps distances from its centre true, so a search from there must end at a
    // map coordinate equal to the distance, negative for west and south.
    const mpj_projection p = projection(MPJ_AZIMUTHAL_EQUIDISTANT, 52, 13);
    const mpj_map_pos centre{0, 0};
    struct Case {
        int direction;
        double distance, x, y;
    };
    const Case cases[] = {
        {MPJ_EAST, 100, 100, 0}, {MPJ_NORTH, 250, 0, 250}, {MPJ_WEST, 5, -5, 0}, {MPJ_SOUTH, 3000, 0, -3000}};
    for (const Case& c : cases) {
        // Starts from a value that no case expects, so a search that writes nothing fails.
        mpj_map_pos found{-1, -1};
        mpjSearchForMap(&p, &p.centre, &centre, c.distance, &found, c.direction);
        EXPECT_NEAR(c.x, found.x, 1e-6) << c.direction;
        EXPECT_NEAR(c.y, found.y, 1e-6) << c.direction;
    }
    // Nothing within reach: the result keeps its content.
    mpj_map_pos untouched{7, 8};
    // A negative distance can never be met, which forces the case without a result.
    mpjSearchForMap(&p, &p.centre, &centre, -1.0, &untouched, MPJ_EAST);
    EXPECT_EQ(7.0, untouched.x);
    EXPECT_EQ(8.0, untouched.y);
}
