/*
 * Exercises the mapping between raw product header bytes and a property tree in both directions.
 * Tests fill a HeaderBytes buffer or a tree, run the mapping through treeOf() or headerFrom(), and
 * compare tree keys or integers at fixed byte offsets. Both helpers capture standard error, so
 * messages are part of what is checked. Round trips write a tree to a header, add the pixel counts
 * with grid(), and read the header again. The tests also fix the order of work: earth model first,
 * then sizes and projection, then the radar heights.
 */
#include <ozk/ovda/georef_mapping.h>

#include "header_bytes_builder.h"

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

using namespace ozk::ovda;
using ozk::ovda::testing::HeaderBytes;
namespace pt = boost::property_tree;

namespace {

// Geometry classes of the product-type table.
constexpr int CLASS_GRIDDED = 2; // e.g. CAPPI: sizes reported, geo-referenced
constexpr int CLASS_SECTION = 3; // e.g. RHI: sizes reported, not geo-referenced
constexpr int CLASS_IMAGE = 4;
// With this class the tree holds the earth model alone, which lets the earth model test compare
// the whole key list with just "gcs".
constexpr int CLASS_NONE = 9;

constexpr std::uint16_t CAPPI = 3;

// Reads a header into a tree. Without an errors pointer any output on standard error fails the
// test; with one, the text goes to the caller to compare. The check is non-fatal, so the tree is
// returned either way.
pt::ptree treeOf(const HeaderBytes& h, int geometryClass, std::string* errors = nullptr)
{
    pt::ptree tree;
    ::testing::internal::CaptureStderr();
    geoReferenceToTree(h.data(), geometryClass, tree);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (errors)
        *errors = err;
    else
        EXPECT_EQ("", err);
    return tree;
}

// Writes a tree into the header and returns what was printed on standard error. It suits calls
// that return normally: an exception would skip the line that ends the capture, so the test of
// throwing cases calls geoReferenceFromTree directly.
std::string headerFrom(HeaderBytes& h, const pt::ptree& tree)
{
    ::testing::internal::CaptureStderr();
    geoReferenceFromTree(h.data(), tree);
    return ::testing::internal::GetCapturedStderr();
}

// Lists the direct children in the order the tree holds them, so comparing the result with a
// vector checks the order of the keys as well as their presence.
std::vector<std::string> keysOf(const pt::ptree& tree)
{
    std::vector<std::string> keys;
    for (const auto& child : tree)
        keys.push_back(child.first);
    return keys;
}

// A 200 x 100 CAPPI of 1-km pixels with a radar 5 km east of the centre.
pt::ptree gridTree(const std::string& projection)
{
    pt::ptree t;
    t.put("gcs.name", "WGS84");
    t.put("data.x_size", 200);
    t.put("data.y_size", 100);
    t.put("bbox.resx", 1000.0);
    // The y resolution is the image height divided by the number of columns: 100 rows of 1000 m
    // are 100000 m, and 100000 / 200 = 500. With 1000 here the pixels would be 2 km high.
    t.put("bbox.resy", 500.0);
    t.put("bbox.centlat", 61.0);
    t.put("bbox.centlon", 25.0);
    // Only the name is set. The tests add the parameters that their projection requires, and
    // leaving one out makes the mapping throw.
    t.put("projection.name", projection);
    t.put("radar.latitude", 61.0);
    t.put("radar.longitude", 25.1);
    // The altitude includes the tower. With the 20 below, 150 is stored as 130 at offset 448 and
    // 20 at offset 450.
    t.put("radar.altitude", 150);
    t.put("radar.tower_height", 20);
    return t;
}

// A header with just a product type and a version. The tests count on the remaining fields being
// zero, for example when they check that a failed call left offset 448 untouched.
HeaderBytes blankCappi()
{
    HeaderBytes h;
    h.productType(CAPPI).version("8.13");
    return h;
}

} // namespace

// The header holds the radius in centimetres and the inverse flattening in millionths, so
// 637813700 and 298257224 mean 6378137 m and 298.257224. A known pair gives a name without
// numbers; WGS84 and GRS80 differ just in the last digit of the flattening.
TEST(GeoReference, EarthModelsFromHeader)
{
    struct Case {
        std::uint32_t radiusCm, flatMillionths;
        const char* name;
        const char* radius;
        const char* invflat;
    };
    // The last rows cover values outside the accepted range. A radius of 6500 km or zero falls
    // back to WGS84 whatever the flattening, while a good radius with a flattening of 0 or 450
    // becomes a sphere that keeps its radius.
    const Case cases[] = {
        {637813700, 298257224, "WGS84", nullptr, nullptr},
        {637813700, 298257222, "GRS80", nullptr, nullptr},
        {637739716, 299152813, "Bessel", nullptr, nullptr},
        {637838800, 297000000, "International", nullptr, nullptr},
        {637100000, 0, "Sphere", "6371000", nullptr},
        {635000000, 300000000, "Custom", "6350000", "300"},
        {650000000, 300000000, "WGS84", nullptr, nullptr},
        {0, 0, "WGS84", nullptr, nullptr},
        {635000000, 0, "Sphere", "6350000", nullptr},
        {635000000, 450000000, "Sphere", "6350000", nullptr},
    };
    for (const Case& c : cases) {
        HeaderBytes h;
        h.earth(c.radiusCm, c.flatMillionths);
        const pt::ptree tree = treeOf(h, CLASS_NONE);
        EXPECT_EQ(c.name, tree.get<std::string>("gcs.name")) << c.radiusCm;
        // The "-" stands for a missing key, so a null in the table demands that the key is absent
        // and not merely different.
        EXPECT_EQ(c.radius ? c.radius : "-", tree.get<std::string>("gcs.radius", "-")) << c.radiusCm;
        EXPECT_EQ(c.invflat ? c.invflat : "-", tree.get<std::string>("gcs.invflat", "-")) << c.radiusCm;
        EXPECT_EQ(std::vector<std::string>{"gcs"}, keysOf(tree));
    }
}

// The reverse direction, where a bad number is replaced on its own. For "Custom", a radius of
// 7000000 falls back to 6378137 m but the flattening of 300 stays; a flattening of 150 falls back
// to 298.257224 but the radius stays. A sphere with radius 100 gets 6371000 m, and a tree without
// a name gets the WGS84 numbers.
TEST(GeoReference, EarthModelsToHeader)
{
    struct Case {
        const char* name;
        const char* radius;
        const char* invflat;
        std::uint32_t radiusCm, flatMillionths;
    };
    const Case cases[] = {
        {"Custom", "6350000", "300", 635000000, 300000000},
        {"Custom", "7000000", "300", 637813700, 300000000},
        {"Custom", "6350000", "150", 635000000, 298257224},
        {"Custom", nullptr, nullptr, 637813700, 298257224},
        {"Sphere", nullptr, nullptr, 637100000, 0},
        {"Sphere", "6350000", nullptr, 635000000, 0},
        {"Sphere", "100", nullptr, 637100000, 0},
        {"Bessel", nullptr, nullptr, 637739716, 299152813},
        {"GRS80", nullptr, nullptr, 637813700, 298257222},
        {"International", nullptr, nullptr, 637838800, 297000000},
        {"WGS84", nullptr, nullptr, 637813700, 298257224},
        {"wgs84", nullptr, nullptr, 637813700, 298257224},
        {nullptr, nullptr, nullptr, 637813700, 298257224},
    };
    for (const Case& c : cases) {
        pt::ptree tree;
        if (c.name)
            tree.put("gcs.name", c.name);
        if (c.radius)
            tree.put("gcs.radius", c.radius);
        if (c.invflat)
            tree.put("gcs.invflat", c.invflat);
        HeaderBytes h;
        EXPECT_EQ("", headerFrom(h, tree));
        const std::string what = std::string(c.name ? c.name : "none") + " " + (c.radius ? c.radius : "");
        EXPECT_EQ(c.radiusCm, h.get<std::uint32_t>(552)) << what;
        EXPECT_EQ(c.flatMillionths, h.get<std::uint32_t>(556)) << what;
    }
}

TEST(GeoReference, SizesByGeometryClass)
{
    HeaderBytes h;
    // Offset 120 holds the third dimension. At 12 it is reported as z_size; below it is set to 1
    // and the key disappears.
    h.grid(300, 200, 100000, 100000).put<std::int32_t>(120, 12).earth(637813700, 298257224);
    pt::ptree tree = treeOf(h, CLASS_SECTION);
    EXPECT_EQ((std::vector<std::string>{"gcs", "data"}), keysOf(tree));
    EXPECT_EQ(300u, tree.get<std::uint64_t>("data.x_size"));
    EXPECT_EQ(200u, tree.get<std::uint64_t>("data.y_size"));
    EXPECT_EQ(12u, tree.get<std::uint64_t>("data.z_size"));

    // A stored count of -1 is widened with its sign and then shown as an unsigned 64-bit number,
    // hence 2^64 - 1 = 18446744073709551615 for x_size.
    h.put<std::int32_t>(120, 1).put<std::int32_t>(112, -1);
    tree = treeOf(h, CLASS_IMAGE);
    EXPECT_FALSE(tree.get_optional<std::string>("data.z_size"));
    EXPECT_EQ("18446744073709551615", tree.get<std::string>("data.x_size"));
}

// Writes a tree for each projection, checks the code at offset 158, and reads the header back.
// Transverse_Mercator appears twice because its scale factor picks the code: 0.9996 gives 3 and
// 1.0 gives 7.
TEST(GeoReference, ProjectionsRoundTrip)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, double>> keys;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"Azimuthal_Equidistant", {{"latitude_of_center", 61.0}, {"longitude_of_center", 25.0}}, 0},
        {"Mercator_1SP", {{"central_meridian", 20.0}, {"latitude_of_origin", 60.0}}, 1},
        {"Polar_Stereographic", {{"central_meridian", 10.0}, {"latitude_of_origin", 90.0}}, 2},
        {"Transverse_Mercator",
         {{"central_meridian", 27.0}, {"latitude_of_origin", 0.0}, {"scale_factor", 0.9996}},
         3},
        {"Geostationary_Satellite", {{"central_meridian", 0.0}, {"satellite_height", 35785831}}, 4},
        {"Equidistant_Cylindrical", {{"central_meridian", 25.0}, {"latitude_of_origin", 45.0}}, 5},
        {"Gnomonic", {{"central_meridian", 25.0}, {"latitude_of_origin", 55.0}}, 6},
        {"Transverse_Mercator",
         {{"central_meridian", 24.0}, {"latitude_of_origin", 0.0}, {"scale_factor", 1.0}},
         7},
        {"Lambert_Conformal_Conic_2SP",
         {{"central_meridian", 20.0},
          {"latitude_of_origin", 60.0},
          {"standard_parallel1", 50.0},
          {"standard_parallel2", 70.0}},
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.code));
        pt::ptree in = gridTree(c.name);
        for (const auto& k : c.keys)
            in.put(std::string("projection.") + k.first, k.second);
        HeaderBytes h = blankCappi();
        EXPECT_EQ("", headerFrom(h, in));
        EXPECT_EQ(c.code, h.get<std::uint8_t>(158));
        // Scales are km on the earth per pixel: 1 km for the equidistant map.
        if (c.code == 0) {
            // Scales are in centimetres, so a 1000 m pixel is 100000. The y scale comes from 500 m
            // times 200 columns over 100 rows, which is again 1000 m.
            EXPECT_EQ(100000, h.get<std::int32_t>(100));
            EXPECT_NEAR(100000, h.get<std::int32_t>(104), 100);
        }
        EXPECT_GT(h.get<std::int32_t>(100), 0);
        EXPECT_GT(h.get<std::int32_t>(104), 0);
        // The altitude of 150 less the tower of 20.
        EXPECT_EQ(130, h.get<std::int16_t>(448));
        EXPECT_EQ(20, h.get<std::int16_t>(450));

        // Sets the pixel counts and passes the two scales back in unchanged, because grid() takes
        // all four together and reading the box needs both counts and scales.
        h.grid(200, 100, h.get<std::int32_t>(100), h.get<std::int32_t>(104));
        const pt::ptree out = treeOf(h, CLASS_GRIDDED);
        EXPECT_EQ((std::vector<std::string>{"gcs", "data", "bbox", "projection", "radar"}), keysOf(out));
        EXPECT_EQ("WGS84", out.get<std::string>("gcs.name"));
        EXPECT_EQ(c.name, out.get<std::string>("projection.name"));
        // The expected order is the name first and then the parameters as the case lists them, so
        // the tables above also fix the order of the keys.
        std::vector<std::string> projectionKeys{"name"};
        for (const auto& k : c.keys) {
            projectionKeys.push_back(k.first);
            EXPECT_NEAR(k.second, out.get<double>(std::string("projection.") + k.first), 1e-6) << k.first;
        }
        EXPECT_EQ(projectionKeys, keysOf(out.get_child("projection")));
        // The pixel counts match the grid here, so maxxpix and maxypix must be absent.
        // BoundingBoxCases covers the other situation.
        EXPECT_EQ((std::vector<std::string>{"resx", "resy", "minlat", "minlon", "centlat", "centlon",
                                            "maxlat", "maxlon"}),
                  keysOf(out.get_child("bbox")));
        // The scales are stored in whole centimetres.
        EXPECT_NEAR(1000.0, out.get<double>("bbox.resx"), 0.1);
        EXPECT_NEAR(500.0, out.get<double>("bbox.resy"), 0.1);
        EXPECT_NEAR(61.0, out.get<double>("bbox.centlat"), 1e-6);
        EXPECT_NEAR(25.0, out.get<double>("bbox.centlon"), 1e-6);
        EXPECT_LT(out.get<double>("bbox.minlat"), 61.0);
        EXPECT_GT(out.get<double>("bbox.maxlon"), 25.0);
        EXPECT_NEAR(61.0, out.get<double>("radar.latitude"), 1e-4);
        EXPECT_NEAR(25.1, out.get<double>("radar.longitude"), 1e-4);
        EXPECT_EQ(150, out.get<int>("radar.altitude"));
        EXPECT_EQ(20, out.get<int>("radar.tower_height"));
    }
}

TEST(GeoReference, BoundingBoxCases)
{
    // The box known by its centre, its corners, or its SW corner gives one grid.
    const pt::ptree byCentre = gridTree("Azimuthal_Equidistant");
    // The azimuthal projection needs its own centre, which is separate from the centre of the box.
    pt::ptree base = byCentre;
    base.put("projection.latitude_of_center", 61.0);
    base.put("projection.longitude_of_center", 25.0);
    HeaderBytes reference = blankCappi();
    // Fatal on failure, since the rest of this part compares against the reference header.
    ASSERT_EQ("", headerFrom(reference, base));
    reference.grid(200, 100, reference.get<std::int32_t>(100), reference.get<std::int32_t>(104));
    const pt::ptree described = treeOf(reference, CLASS_GRIDDED);

    pt::ptree corners = base;
    // With the centre still present the mapping could use it and the corners would go untested.
    corners.get_child("bbox").erase("centlat");
    corners.get_child("bbox").erase("centlon");
    for (const char* key : {"minlat", "minlon", "maxlat", "maxlon"})
        corners.put(std::string("bbox.") + key, described.get<double>(std::string("bbox.") + key));
    pt::ptree southWest = corners;
    // The maxlon left behind is half a corner and cannot be used, so the box has to come from the
    // south-west corner, the resolutions and the sizes.
    southWest.get_child("bbox").erase("maxlat");

    for (const pt::ptree* tree : {&corners, &southWest}) {
        HeaderBytes h = blankCappi();
        EXPECT_EQ("", headerFrom(h, *tree));
        EXPECT_EQ(reference.get<std::uint32_t>(440), h.get<std::uint32_t>(440));
        EXPECT_EQ(reference.get<std::uint32_t>(444), h.get<std::uint32_t>(444));
        EXPECT_EQ(reference.get<std::int32_t>(100), h.get<std::int32_t>(100));
        // The y scale and the radar pixel are recomputed from rounded corner values and may differ
        // by one stored unit.
        EXPECT_NEAR(reference.get<std::int32_t>(104), h.get<std::int32_t>(104), 1);
        EXPECT_NEAR(reference.get<std::int32_t>(124), h.get<std::int32_t>(124), 1);
    }

    // Pixel counts that differ from the grid are written and read back.
    HeaderBytes max;
    max.productType(16)
        .version("8.13")
        .grid(600, 600, 100000, 100000)
        .radar(50, 10)
        .put<std::int32_t>(188, 100);
    max.projection(0, 50, 10).earth(637100000, 0).radarPixel(250000, 250000);
    const pt::ptree maxTree = treeOf(max, CLASS_GRIDDED);
    // The grid is 600 x 600 but the mapped area is 500 x 500. As the two differ, the counts are
    // reported, and they come ahead of the other bbox keys.
    EXPECT_EQ(500u, maxTree.get<unsigned>("bbox.maxxpix"));
    EXPECT_EQ(500u, maxTree.get<unsigned>("bbox.maxypix"));
    EXPECT_EQ("maxxpix", keysOf(maxTree.get_child("bbox")).front());
    HeaderBytes back;
    back.productType(16).version("8.13");
    EXPECT_EQ("", headerFrom(back, maxTree));
    EXPECT_EQ(100000, back.get<std::int32_t>(100));
    // Radar pixels are stored in thousandths: 250000 is pixel 250, the middle of 500. Had the
    // writer ignored maxxpix and used all 600 columns, the middle would be 300000.
    EXPECT_EQ(250000, back.get<std::int32_t>(124));
}

TEST(GeoReference, ScaleFactorSelectsTransverseMercator)
{
    struct Case {
        const char* scale;
        std::uint8_t code;
    };
    // Just 0.9996 selects code 3. A factor of 1, a nearby 0.9998, a missing key and text that is
    // not a number all give code 7 and do not throw.
    const Case cases[] = {{"0.9996", 3}, {"1", 7}, {nullptr, 7}, {"0.9998", 7}, {"x", 7}};
    for (const Case& c : cases) {
        pt::ptree tree = gridTree("Transverse_Mercator");
        tree.put("projection.central_meridian", 25.0);
        if (c.scale)
            tree.put("projection.scale_factor", c.scale);
        HeaderBytes h = blankCappi();
        // The output is ignored on purpose: this test is about the code, not about messages for a
        // bad factor.
        headerFrom(h, tree);
        EXPECT_EQ(c.code, h.get<std::uint8_t>(158)) << (c.scale ? c.scale : "none");
    }
}

TEST(GeoReference, RequiredKeysThrowAfterTheEarthModel)
{
    struct Case {
        const char* name;
        const char* removed;
        const char* replacedKey;
        const char* replacement;
        bool badData;
    };
    // The second row shows that sizes are required before the projection name matters: an unknown
    // name without data.x_size still throws, while the same name with its sizes, further down,
    // does not.
    const Case cases[] = {
        {"Azimuthal_Equidistant", "data.x_size", nullptr, nullptr, false},
        {"No_Such_Projection", "data.x_size", nullptr, nullptr, false},
        {"Azimuthal_Equidistant", "projection.latitude_of_center", nullptr, nullptr, false},
        {"Azimuthal_Equidistant", "bbox.resy", nullptr, nullptr, false},
        {"Azimuthal_Equidistant", nullptr, "bbox.resx", "wide", true},
        {"Azimuthal_Equidistant", nullptr, "data.y_size", "many", true},
    };
    for (const Case& c : cases) {
        pt::ptree tree = gridTree(c.name);
        tree.put("gcs.name", "Bessel");
        tree.put("projection.latitude_of_center", 61.0);
        tree.put("projection.longitude_of_center", 25.0);
        if (c.removed) {
            const std::string path(c.removed);
            // erase() takes the key of a direct child and not a dotted path, so "data.x_size" is
            // split into the parent "data" and the child "x_size".
            tree.get_child(path.substr(0, path.find('.'))).erase(path.substr(path.find('.') + 1));
        }
        if (c.replacedKey)
            tree.put(c.replacedKey, c.replacement);
        HeaderBytes h = blankCappi();
        const std::string what = std::string(c.removed ? c.removed : c.replacedKey);
        // A missing key raises ptree_bad_path; a key whose text does not convert to a number
        // raises ptree_bad_data.
        if (c.badData)
            EXPECT_THROW(geoReferenceFromTree(h.data(), tree), pt::ptree_bad_data) << what;
        else
            EXPECT_THROW(geoReferenceFromTree(h.data(), tree), pt::ptree_bad_path) << what;
        // The Bessel radius is already in the header when the exception leaves, but the heights
        // are not: a failed call leaves the header partly written, and callers must not assume it
        // is unchanged.
        EXPECT_EQ(637739716u, h.get<std::uint32_t>(552)) << what;
        EXPECT_EQ(0, h.get<std::int16_t>(448)) << what;
    }
    // An unknown projection name with its sizes: nothing more, no message.
    pt::ptree unknown = gridTree("No_Such_Projection");
    HeaderBytes h = blankCappi();
    EXPECT_EQ("", headerFrom(h, unknown));
    // The scale stays zero because no grid was placed, yet the heights are stored: 150 - 20 = 130.
    EXPECT_EQ(0, h.get<std::int32_t>(100));
    EXPECT_EQ(130, h.get<std::int16_t>(448));
}

TEST(GeoReference, HeightsAndTheirStores)
{
    pt::ptree tree;
    // A tree with neither sizes nor projection does not throw; the mapping stores the heights and
    // leaves the placement set up below alone. Without a tower height, 120 splits into 110 and the
    // default 10.
    tree.put("radar.altitude", 120);
    HeaderBytes h = blankCappi();
    h.grid(100, 100, 100000, 100000).radar(45, 5).projection(0, 45, 5).earth(637100000, 0);
    EXPECT_EQ("", headerFrom(h, tree));
    EXPECT_EQ(110, h.get<std::int16_t>(448));
    EXPECT_EQ(10, h.get<std::int16_t>(450));
    const pt::ptree back = treeOf(h, CLASS_GRIDDED);
    EXPECT_EQ(120, back.get<int>("radar.altitude"));
    EXPECT_EQ(10, back.get<int>("radar.tower_height"));

    struct Case {
        const char* altitude;
        const char* tower;
        std::int16_t ground, towerHeight;
    };
    // The ground height is the unrounded altitude less the unrounded tower, then rounded: 100.4 -
    // 20.6 = 79.8 gives 80, while the tower alone gives 21. For 70010 the difference is 70000, and
    // 70000 - 65536 = 4464.
    const Case cases[] = {
        {"100.4", "20.6", 80, 21}, // rounded to nearest
        {"70010", "10", 4464, 10}, // low 16 bits of 70000
        {"1e30", "10", 110, 10},   // beyond 64 bits: not stored
        {"nan", "10", 110, 10},    // not a number: no altitude
        {"200", "inf", 190, 10},   // no number: the default tower
        {"200", "1e30", 110, 10},  // beyond 64 bits: neither stored
    };
    for (const Case& c : cases) {
        HeaderBytes heights;
        // Starting values that tell "not stored" from "stored": a row expecting 110 and 10 shows
        // that the old heights survived.
        heights.put<std::int16_t>(448, 110).put<std::int16_t>(450, 10);
        pt::ptree t;
        t.put("radar.altitude", c.altitude);
        t.put("radar.tower_height", c.tower);
        headerFrom(heights, t);
        EXPECT_EQ(c.ground, heights.get<std::int16_t>(448)) << c.altitude << " " << c.tower;
        EXPECT_EQ(c.towerHeight, heights.get<std::int16_t>(450)) << c.altitude << " " << c.tower;
    }
}

// The stores round to nearest whatever rounding mode the caller left set,
// and the mode stays round-to-nearest afterwards.
TEST(GeoReference, StoresRoundToNearestInAnyMode)
{
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        pt::ptree tree;
        tree.put("gcs.name", "Custom");
        // The two values catch rounding in both directions. 6350000.004 m is 635000000.4 cm, which
        // rounding up would turn into 635000001; 300.0000006 is 300000000.6 millionths, which
        // rounding down or towards zero would turn into 300000000.
        tree.put("gcs.radius", "6350000.004");
        tree.put("gcs.invflat", "300.0000006");
        tree.put("radar.altitude", "100.4");
        tree.put("radar.tower_height", "20.6");
        HeaderBytes h;
        // Set right before the call so that it is the mapping that meets the mode. A platform
        // refusing the mode ends the test, as the case would prove nothing.
        ASSERT_EQ(0, std::fesetround(mode));
        const std::string errors = headerFrom(h, tree);
        // Has to be read before the next line restores the mode, or the check below would see the
        // test's own setting. The restore comes ahead of the checks so that later tests run with
        // normal rounding.
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ("", errors);
        EXPECT_EQ(FE_TONEAREST, after) << mode;
        EXPECT_EQ(635000000u, h.get<std::uint32_t>(552)) << mode;
        EXPECT_EQ(300000001u, h.get<std::uint32_t>(556)) << mode;
        EXPECT_EQ(80, h.get<std::int16_t>(448)) << mode;
        EXPECT_EQ(21, h.get<std::int16_t>(450)) << mode;
    }
}

TEST(GeoReference, ResolutionsPerColumn)
{
    // 200 km wide and 100 km high on 200 columns and 100 rows.
    HeaderBytes h;
    h.productType(CAPPI).version("8.13").grid(200, 100, 100000, 100000).radar(60, 25);
    h.projection(0, 60, 25).earth(637100000, 0);
    const pt::ptree tree = treeOf(h, CLASS_GRIDDED);
    // Both resolutions divide by the 200 columns: 200 km / 200 = 1000 m and 100 km / 200 = 500 m.
    EXPECT_NEAR(1000.0, tree.get<double>("bbox.resx"), 1e-6);
    EXPECT_NEAR(500.0, tree.get<double>("bbox.resy"), 1e-6);
    EXPECT_FALSE(tree.get_optional<double>("bbox.maxypix"));

    HeaderBytes back = blankCappi();
    EXPECT_EQ("", headerFrom(back, tree));
    back.grid(200, 100, back.get<std::int32_t>(100), back.get<std::int32_t>(104));
    const pt::ptree again = treeOf(back, CLASS_GRIDDED);
    EXPECT_NEAR(1000.0, again.get<double>("bbox.resx"), 1e-6);
    EXPECT_NEAR(500.0, again.get<double>("bbox.resy"), 1e-6);
    // The north edge shows that the writer undoes the same convention. Taking 500 m per row would
    // make the image 50 km high and pull maxlat towards the centre.
    EXPECT_NEAR(tree.get<double>("bbox.maxlat"), again.get<double>("bbox.maxlat"), 1e-6);
}

TEST(GeoReference, ErrorLinesOnStandardError)
{
    // Zero scales: the region cannot be pinned; sizes and heights remain.
    HeaderBytes flat;
    flat.productType(CAPPI).version("8.13").grid(100, 100, 0, 0).put<std::int16_t>(448, 5);
    std::string errors;
    pt::ptree tree = treeOf(flat, CLASS_GRIDDED, &errors);
    EXPECT_EQ("Error: phdr_pin_region() failed with status 27 !\n", errors);
    EXPECT_EQ((std::vector<std::string>{"gcs", "data", "radar"}), keysOf(tree));
    // A radar position needs a pinned region, so latitude and longitude are missing here and the
    // heights, which do not depend on it, remain.
    EXPECT_EQ((std::vector<std::string>{"altitude", "tower_height"}), keysOf(tree.get_child("radar")));
    EXPECT_EQ(5, tree.get<int>("radar.altitude"));

    // An old header pins about the radar; its projection code is unknown.
    HeaderBytes old;
    old.productType(CAPPI).version("5.0").grid(100, 100, 100000, 100000).radar(45, 5);
    // Overwrites the projection code alone. Box and radar position are still expected below, so an
    // unknown code costs just the projection branch.
    old.put<std::uint8_t>(158, 12);
    tree = treeOf(old, CLASS_GRIDDED, &errors);
    EXPECT_EQ("Unknown projection code 12 !\n", errors);
    EXPECT_FALSE(tree.get_child_optional("projection"));
    EXPECT_TRUE(tree.get_optional<double>("bbox.centlat"));
    EXPECT_TRUE(tree.get_optional<double>("radar.latitude"));

    // No usable box: the grid cannot be placed and neither can the radar.
    pt::ptree noBox = gridTree("Azimuthal_Equidistant");
    noBox.put("projection.latitude_of_center", 61.0);
    noBox.put("projection.longitude_of_center", 25.0);
    // Leaves half a centre and no corners, so none of the three ways to place the box applies.
    noBox.get_child("bbox").erase("centlon");
    HeaderBytes h = blankCappi();
    EXPECT_EQ(
        "Bounding box not specified well enough!\nError from phdr_from_radpos() failed with status 33 !\n",
        headerFrom(h, noBox));
    // The radar pixel falls back to the middle, in thousandths: 200 / 2 * 1000 = 100000 here and
    // 100 / 2 * 1000 = 50000 in the next check.
    EXPECT_EQ(100000, h.get<std::int32_t>(124)); // middle of 200 columns
    EXPECT_EQ(50000, h.get<std::int32_t>(128));

    // A cone across the equator fails the region check.
    pt::ptree crossing = gridTree("Lambert_Conformal_Conic_2SP");
    crossing.put("projection.central_meridian", 25.0);
    crossing.put("projection.latitude_of_origin", 60.0);
    crossing.put("projection.standard_parallel1", 30.0);
    crossing.put("projection.standard_parallel2", -30.0);
    // Starts from a fresh header so that the scales and radar pixel of the previous case cannot
    // affect this one.
    h = blankCappi();
    const std::string lines = headerFrom(h, crossing);
    // Searches for the line instead of comparing the whole text, which leaves room for further
    // messages that follow from the failure.
    EXPECT_NE(std::string::npos, lines.find("Error: mpj_pin_region_xy() failed with status 29 !\n"));
}
