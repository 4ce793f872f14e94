/*
 * Checks how a Header exchanges its geo-reference with a property tree, once starting from raw
 * bytes and once starting from a tree. The first test builds a header image with HeaderBytes,
 * loads it with set() and compares the keys that getGeoReference() leaves in the tree for nine
 * product types. The second goes the other way: product type first, then setGeoReference(), then
 * setDim(), after which getGeoReference() has to give the values back. Standard error is captured
 * around the mapping because its complaints appear there.
 */
#include <ozk/ovda/ovda_header.h>

#include "header_bytes_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ozk::ovda;
using ozk::ovda::testing::HeaderBytes;
namespace pt = boost::property_tree;

namespace {

std::vector<std::string> keysOf(const pt::ptree& tree)
{
    std::vector<std::string> keys;
    for (const auto& child : tree)
        keys.push_back(child.first);
    return keys;
}

} // namespace

// The header hands its product type's geometry class to the mapping: grid
// sizes for the sections and images, the whole geo-reference for the
// geo-referenced classes, only the earth model for the rest.
TEST(HeaderGeoReference, KeysByProductType)
{
    struct Case {
        const char* name;
        std::uint16_t type;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> all{"gcs", "data", "bbox", "projection", "radar"};
    const Case cases[] = {
        {"PPI", 1, all},      {"CAPPI", 3, all},           {"CATCH", 13, all},
        {"GAGE", 30, all},    {"RHI", 2, {"gcs", "data"}}, {"BEAM", 23, {"gcs", "data"}},
        {"RAW", 15, {"gcs"}}, {"OTHER", 19, {"gcs"}},      {"NONE", 0, {"gcs"}},
    };
    for (const Case& c : cases) {
        // Type 15 gets a 12288-byte buffer and the other types 640 bytes. The length passed to
        // set() below repeats this choice, so the two must stay in step.
        HeaderBytes bytes(c.type == 15 ? 12288 : 640);
        bytes.productType(c.type).version("8.13").grid(100, 100, 100000, 100000).radar(60, 25);
        bytes.projection(0, 60, 25).earth(637100000, 0).radarPixel(50000, 50000);
        Header h;
        h.set(reinterpret_cast<const char*>(bytes.data()), c.type == 15 ? 12288 : 640);
        pt::ptree tree;
        ::testing::internal::CaptureStderr();
        // The getter returns the very tree it was given, so the addresses must match.
        EXPECT_EQ(&tree, &h.getGeoReference(tree));
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << c.name;
        EXPECT_EQ(c.keys, keysOf(tree)) << c.name;
        EXPECT_EQ("Sphere", tree.get<std::string>("gcs.name")) << c.name;
        if (c.keys.size() == all.size()) {
            EXPECT_NEAR(60.0, tree.get<double>("radar.latitude"), 1e-6) << c.name;
            EXPECT_NEAR(25.0, tree.get<double>("bbox.centlon"), 1e-6) << c.name;
        }
    }
}

TEST(HeaderGeoReference, SetThroughTheHeader)
{
    Header h;
    h.setProductType("CAPPI");
    pt::ptree tree;
    tree.put("gcs.name", "WGS84");
    tree.put("data.x_size", 200);
    tree.put("data.y_size", 200);
    tree.put("bbox.resx", 2000.0);
    tree.put("bbox.resy", 2000.0);
    tree.put("bbox.centlat", -33.9);
    tree.put("bbox.centlon", 151.2);
    tree.put("projection.name", "Azimuthal_Equidistant");
    tree.put("projection.latitude_of_center", -33.9);
    tree.put("projection.longitude_of_center", 151.2);
    tree.put("radar.altitude", 60);
    ::testing::internal::CaptureStderr();
    h.setGeoReference(tree);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    h.setDim(200, 200, 1);

    pt::ptree out;
    h.getGeoReference(out);
    EXPECT_EQ("WGS84", out.get<std::string>("gcs.name"));
    EXPECT_EQ("Azimuthal_Equidistant", out.get<std::string>("projection.name"));
    EXPECT_NEAR(2000.0, out.get<double>("bbox.resx"), 1e-6);
    EXPECT_NEAR(-33.9, out.get<double>("bbox.centlat"), 1e-6);
    // Without a radar position the radar sits in the middle of the image.
    EXPECT_NEAR(-33.9, out.get<double>("radar.latitude"), 1e-6);
    EXPECT_NEAR(151.2, out.get<double>("radar.longitude"), 1e-6);
    // No tower height was given, so the default of 10 applies: 60 is stored as 50 for the ground
    // plus 10 for the tower, and reading adds them up again.
    EXPECT_EQ(60, out.get<int>("radar.altitude"));
    EXPECT_EQ(10, out.get<int>("radar.tower_height"));
}
