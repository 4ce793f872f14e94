/*
 * Translates georeferencing in both directions between a binary product header and a property tree
 * with gcs, data, projection, bbox and radar keys. On the way to the tree the header is pinned to
 * a map region first, and corners, resolution, projection and radar position are taken from that
 * region. On the way back the earth model comes first because the projection needs it, then the
 * projection, the pinned region and the radar position that depends on both. Angles are degrees in
 * the tree and radians in the map structures; map distances are kilometres in the region and
 * metres in the tree's resolutions. Failed pinning is logged to std::cerr, while a required tree
 * key that is missing throws.
 */
#include <ozk/ovda/georef_mapping.h>

#include <ozk/ovda/phdr_geometry.h>

#include <ozk/ovda/ovda_header.h>

#include "header_fields.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

namespace ozk {
namespace ovda {

namespace pt = boost::property_tree;

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;
// Fallback for a tree without a known "gcs.name"; the pair equals the WGS84 row of EARTH_MODELS.
constexpr double DEFAULT_RADIUS = 6378137.0;
constexpr double DEFAULT_INV_FLAT = 298.257224;
// Written to the tree as a fixed number; projectionOf does not read it back.
constexpr int SATELLITE_HEIGHT = 35785831;
// Separates the two transverse Mercator codes on reading: the 0.9996 written for UTM lies below
// it, the 1.0 of the plain form above.
constexpr double UTM_SCALE_LIMIT = 0.9998;

// A row matches when both differences are strictly below their own tolerance, so each tolerance
// must suit the rounding of its header field.
struct EarthModel {
    const char* name;
    double radius, radiusTolerance;
    double inverseFlattening, flatteningTolerance;
};

// The first match wins. GRS80 and WGS84 share a radius and differ by 0.000002 in inverse
// flattening, so a tolerance of 0.000001 is what keeps them apart. The wide 10000 of the sphere
// lets the radius alone decide for ordinary flattening values.
constexpr EarthModel EARTH_MODELS[] = {
    {"Sphere", 6371000.0, 0.1, 0.0, 10000.0},        {"Bessel", 6377397.16, 0.01, 299.152813, 0.000001},
    {"GRS80", 6378137.0, 0.1, 298.257222, 0.000001}, {"International", 6378388.0, 0.1, 297.0, 0.1},
    {"WGS84", 6378137.0, 0.1, 298.257224, 0.000001},
};

// The one model name for which both radius and flattening are written to the tree, since no table
// row can restore them.
const char* const CUSTOM = "Custom";

// Selects which keys under "projection." a projection uses. LAMBERT is the central meridian and
// origin set plus two standard parallels.
enum ProjectionKeys { CENTRE_OF_CENTER, CENTRAL_MERIDIAN_AND_ORIGIN, TRANSVERSE, GEOSTATIONARY, LAMBERT };

// Looked up by position in putProjection and by name in projectionOf, so a row's index in the
// table must equal its code.
struct ProjectionName {
    std::uint8_t code;
    const char* name;
    ProjectionKeys keys;
};

// By code; the two transverse Mercator codes share a name.
constexpr ProjectionName PROJECTIONS[] = {
    {MPJ_AZIMUTHAL_EQUIDISTANT, "Azimuthal_Equidistant", CENTRE_OF_CENTER},
    {MPJ_MERCATOR, "Mercator_1SP", CENTRAL_MERIDIAN_AND_ORIGIN},
    {MPJ_POLAR_STEREOGRAPHIC, "Polar_Stereographic", CENTRAL_MERIDIAN_AND_ORIGIN},
    {MPJ_TRANSVERSE_MERCATOR_UTM, "Transverse_Mercator", TRANSVERSE},
    {MPJ_VERTICAL_PERSPECTIVE, "Geostationary_Satellite", GEOSTATIONARY},
    {MPJ_EQUIDISTANT_CYLINDRICAL, "Equidistant_Cylindrical", CENTRAL_MERIDIAN_AND_ORIGIN},
    {MPJ_GNOMONIC, "Gnomonic", CENTRAL_MERIDIAN_AND_ORIGIN},
    {MPJ_TRANSVERSE_MERCATOR, "Transverse_Mercator", TRANSVERSE},
    {MPJ_LAMBERT_CONFORMAL, "Lambert_Conformal_Conic_2SP", LAMBERT},
};

// Both limits are excluded and NaN fails, so earthModelOf keeps its default for such a radius.
bool plausibleRadius(double r)
{
    return r > MIN_EARTH_RAD && r < MAX_EARTH_RAD;
}
bool plausibleFlattening(double f)
{
    return f > MIN_INV_FLAT && f < MAX_INV_FLAT;
}

// Tries the table first, so a radius of 6378137.0 with 298.257222 gives GRS80. What matches no row
// falls through to the range checks, and Custom is left for plausible values without a name.
const char* earthModelName(double radius, double flattening)
{
    for (const EarthModel& m : EARTH_MODELS)
        if (std::fabs(m.radius - radius) < m.radiusTolerance &&
            std::fabs(m.inverseFlattening - flattening) < m.flatteningTolerance)
            return m.name;
    // A radius out of range decides before the flattening is looked at, and geoReferenceToTree
    // then writes no "gcs.radius".
    if (radius > MAX_EARTH_RAD || radius < MIN_EARTH_RAD)
        return "WGS84";
    // The radius is still good here; geoReferenceToTree writes it beside the name "Sphere" and
    // earthModelOf takes it back.
    if (flattening > MAX_INV_FLAT || flattening < MIN_INV_FLAT)
        return "Sphere";
    return CUSTOM;
}

// Widens through a signed 64-bit type, so a negative size is sign-extended: -1 becomes
// 18446744073709551615.
std::uint64_t gridSize(std::int32_t size)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(size));
}

void putGridSizes(const void* header, pt::ptree& tree, bool withLevels)
{
    tree.put("data.x_size", gridSize(fields::get<std::int32_t>(header, hdr_offset::X_SIZE)));
    tree.put("data.y_size", gridSize(fields::get<std::int32_t>(header, hdr_offset::Y_SIZE)));
    const std::int32_t levels = fields::get<std::int32_t>(header, hdr_offset::Z_SIZE);
    // A product with one level gets no "data.z_size" key, even when levels are asked for.
    if (withLevels && levels > 1)
        tree.put("data.z_size", gridSize(levels));
}

// Writes the key only when the rounded region count differs from the header size: 480.0 against
// 480 writes nothing, 512.0 against 480 writes 512. geoReferenceFromTree falls back to the data
// sizes when the key is absent, so the omission loses nothing.
void putPixelCount(pt::ptree& tree, const char* key, double count, std::int32_t size)
{
    std::int64_t n;
    if (fields::toInt64(std::nearbyint(count), &n) && n != size)
        tree.put(key, static_cast<std::uint64_t>(n));
}

void putCorner(pt::ptree& tree, const mpj_earth_pos& pos, const char* latKey, const char* lonKey)
{
    // An invalid position leaves out both keys, and pinBoundingBox later picks its anchor from the
    // pairs it finds.
    if (pos.flags & MPJ_POS_INVALID)
        return;
    tree.put(latKey, pos.latitude * DEG_PER_RAD);
    tree.put(lonKey, pos.longitude * DEG_PER_RAD);
}

void putProjection(pt::ptree& tree, std::uint8_t code, const mpj_projection& proj)
{
    // The code is unsigned, so one upper bound guards the table index. Returning here leaves
    // "projection.name" unset, which makes geoReferenceFromTree skip projection and region.
    if (code >= sizeof(PROJECTIONS) / sizeof(PROJECTIONS[0])) {
        std::cerr << "Unknown projection code " << static_cast<int>(code) << " !" << std::endl;
        return;
    }
    const ProjectionName& p = PROJECTIONS[code];
    const double lat = proj.centre.latitude * DEG_PER_RAD;
    const double lon = proj.centre.longitude * DEG_PER_RAD;
    tree.put("projection.name", p.name);
    switch (p.keys) {
    case CENTRE_OF_CENTER:
        tree.put("projection.latitude_of_center", lat);
        tree.put("projection.longitude_of_center", lon);
        break;
    case CENTRAL_MERIDIAN_AND_ORIGIN:
    case LAMBERT:
        tree.put("projection.central_meridian", lon);
        tree.put("projection.latitude_of_origin", lat);
        if (p.keys == LAMBERT) {
            tree.put("projection.standard_parallel1", proj.standard_parallel_1 * DEG_PER_RAD);
            tree.put("projection.standard_parallel2", proj.standard_parallel_2 * DEG_PER_RAD);
        }
        break;
    // The origin latitude is written as zero whatever the centre holds, and projectionOf does not
    // read it. The scale factor is what tells the two codes apart, as they share a name.
    case TRANSVERSE:
        tree.put("projection.central_meridian", lon);
        tree.put("projection.latitude_of_origin", 0.0);
        tree.put("projection.scale_factor", code == MPJ_TRANSVERSE_MERCATOR_UTM ? 0.9996 : 1.0);
        break;
    case GEOSTATIONARY:
        tree.put("projection.central_meridian", lon);
        tree.put("projection.satellite_height", SATELLITE_HEIGHT);
        break;
    }
}

// Earth model named by "gcs.name", as radius (m) and inverse flattening.
void earthModelOf(const pt::ptree& tree, double* radius, double* flattening)
{
    *radius = DEFAULT_RADIUS;
    *flattening = DEFAULT_INV_FLAT;
    const boost::optional<std::string> name = tree.get_optional<std::string>("gcs.name");
    if (!name)
        return;
    if (*name == CUSTOM) {
        // Radius and flattening are checked separately, so one implausible value falls back to its
        // default while the other is still used.
        const double r = tree.get<double>("gcs.radius", *radius);
        const double f = tree.get<double>("gcs.invflat", *flattening);
        if (plausibleRadius(r))
            *radius = r;
        if (plausibleFlattening(f))
            *flattening = f;
        return;
    }
    // Handled before the table search, which would replace a stored radius with the 6371000.0 of
    // its row.
    if (*name == "Sphere") {
        // A plausible radius written with the sphere is kept.
        const double r = tree.get<double>("gcs.radius", SPH_EARTH_RAD);
        *radius = plausibleRadius(r) ? r : SPH_EARTH_RAD;
        *flattening = 0.0;
        return;
    }
    // A name found in no row leaves the defaults set at the top.
    for (const EarthModel& m : EARTH_MODELS) {
        if (*name == m.name) {
            *radius = m.radius;
            *flattening = m.inverseFlattening;
            return;
        }
    }
}

// Fills the projection named by "projection.name"; false for an unknown name.
bool projectionOf(const pt::ptree& tree, const std::string& name, mpj_projection* proj)
{
    // Reading without a default throws when the key is missing or not a number, so every key read
    // through this helper is required for its projection.
    const auto degrees = [&tree](const char* key) { return tree.get<double>(key) / DEG_PER_RAD; };
    if (name == "Azimuthal_Equidistant") {
        proj->type = MPJ_AZIMUTHAL_EQUIDISTANT;
        proj->centre.latitude = degrees("projection.latitude_of_center");
        proj->centre.longitude = degrees("projection.longitude_of_center");
        return true;
    }
    if (name == "Transverse_Mercator") {
        const boost::optional<double> scale = tree.get_optional<double>("projection.scale_factor");
        // A scale of 0.9996 selects UTM; 1.0 or a missing key selects the plain form.
        proj->type =
            scale && *scale < UTM_SCALE_LIMIT ? MPJ_TRANSVERSE_MERCATOR_UTM : MPJ_TRANSVERSE_MERCATOR;
        proj->centre.longitude = degrees("projection.central_meridian");
        return true;
    }
    if (name == "Geostationary_Satellite") {
        proj->type = MPJ_VERTICAL_PERSPECTIVE;
        proj->centre.longitude = degrees("projection.central_meridian");
        return true;
    }
    // Covers the projections described by a central meridian and an origin latitude. Rows with
    // other key sets were dealt with above and are skipped.
    for (const ProjectionName& p : PROJECTIONS) {
        if (name != p.name || (p.keys != CENTRAL_MERIDIAN_AND_ORIGIN && p.keys != LAMBERT))
            continue;
        proj->type = p.code;
        proj->centre.longitude = degrees("projection.central_meridian");
        proj->centre.latitude = degrees("projection.latitude_of_origin");
        if (p.keys == LAMBERT) {
            proj->standard_parallel_1 = degrees("projection.standard_parallel1");
            proj->standard_parallel_2 = degrees("projection.standard_parallel2");
        }
        return true;
    }
    return false;
}

// Pins the region from the bounding-box keys present in the tree.
void pinBoundingBox(const pt::ptree& tree, const mpj_projection& proj, mpj_region* region)
{
    // An absent key stays empty instead of becoming zero, which would be a real position on the
    // equator or the prime meridian.
    const auto radians = [&tree](const char* key) {
        const boost::optional<double> v = tree.get_optional<double>(key);
        return v ? boost::optional<double>(*v / DEG_PER_RAD) : boost::none;
    };
    const boost::optional<double> centLat = radians("bbox.centlat"), centLon = radians("bbox.centlon");
    const boost::optional<double> minLat = radians("bbox.minlat"), minLon = radians("bbox.minlon");
    const boost::optional<double> maxLat = radians("bbox.maxlat"), maxLon = radians("bbox.maxlon");
    std::uint32_t known;
    // The centre is preferred, then both corners, then the south-west corner alone. With one
    // anchor point the half extents map_dn and map_de are flagged as known too, so the caller must
    // set them beforehand; two corners fix the extent by themselves.
    if (centLat && centLon) {
        region->earth_centre = {*centLat, *centLon, 0};
        known = MPJ_EARTH_CENTRE | MPJ_MAP_DN | MPJ_MAP_DE;
    } else if (minLat && minLon && maxLat && maxLon) {
        region->earth_sw = {*minLat, *minLon, 0};
        region->earth_ne = {*maxLat, *maxLon, 0};
        known = MPJ_EARTH_SW | MPJ_EARTH_NE;
    } else if (minLat && minLon) {
        region->earth_sw = {*minLat, *minLon, 0};
        known = MPJ_EARTH_SW | MPJ_MAP_DN | MPJ_MAP_DE;
    } else {
        std::cerr << "Bounding box not specified well enough!" << std::endl;
        return;
    }
    const int status = mpj_pin_region_xy(&proj, region, known);
    if (status != MPJ_OK)
        std::cerr << "Error: mpj_pin_region_xy() failed with status " << status << " !" << std::endl;
}

void setRadarPosition(void* header, const pt::ptree& tree, const mpj_projection& proj,
                      const mpj_region& region)
{
    const boost::optional<float> lat = tree.get_optional<float>("radar.latitude");
    const boost::optional<float> lon = tree.get_optional<float>("radar.longitude");
    // The product type comes from the header, so it must be stored there before this runs.
    const int type = fields::get<std::uint16_t>(header, hdr_offset::PRODUCT_TYPE);
    int status;
    // One coordinate alone is not enough: without both, the null pointer selects the middle of the
    // image.
    if (lat && lon) {
        const mpj_earth_pos radar{*lat / DEG_PER_RAD, *lon / DEG_PER_RAD, 0};
        status = phdr_from_radpos(header, type, &proj, &region, &radar);
    } else {
        status = phdr_from_radpos(header, type, &proj, &region, nullptr);
    }
    if (status != MPJ_OK)
        std::cerr << "Error from phdr_from_radpos() failed with status " << status << " !" << std::endl;
}

// Undoes the sum written by geoReferenceToTree: an altitude of 250 without a tower height gives
// tower 10 and ground 240. Without an altitude both header fields stay as they are.
void setHeights(void* header, const pt::ptree& tree)
{
    const boost::optional<float> altitude = tree.get_optional<float>("radar.altitude");
    if (!altitude)
        return;
    const boost::optional<float> tower = tree.get_optional<float>("radar.tower_height");
    const double towerHeight = tower ? static_cast<double>(*tower) : 10.0;
    fields::putLowBits<std::int16_t>(header, hdr_offset::GROUND_HEIGHT,
                                     std::nearbyint(static_cast<double>(*altitude) - towerHeight));
    fields::putLowBits<std::int16_t>(header, hdr_offset::TOWER_HEIGHT, std::nearbyint(towerHeight));
}

} // namespace

// The earth model is written for every geometry class. Classes 2, 3 and 4 get grid sizes with
// levels, classes 1, 5 and 6 get them without, and classes 1, 2, 5 and 6 continue to region,
// projection and radar. Class 3 or 4 therefore ends after the sizes.
pt::ptree& geoReferenceToTree(const void* header, int geometryClass, pt::ptree& tree)
{
    // The header counts the radius in centimetres and the inverse flattening in millionths:
    // 637813700 becomes 6378137.0 m.
    const double radius = fields::get<std::uint32_t>(header, hdr_offset::EARTH_RADIUS) / 100.0;
    const double flattening = fields::get<std::uint32_t>(header, hdr_offset::INVERSE_FLATTENING) / 1000000.0;
    const std::string model = earthModelName(radius, flattening);
    tree.put("gcs.name", model);
    if (model == "Sphere" || model == CUSTOM)
        tree.put("gcs.radius", radius);
    if (model == CUSTOM)
        tree.put("gcs.invflat", flattening);

    const bool sizesPut = geometryClass == 2 || geometryClass == 3 || geometryClass == 4;
    if (sizesPut)
        putGridSizes(header, tree, true);
    const bool geoReferenced =
        geometryClass == 1 || geometryClass == 2 || geometryClass == 5 || geometryClass == 6;
    if (!geoReferenced)
        return tree;
    if (!sizesPut)
        putGridSizes(header, tree, false);

    mpj_projection proj;
    mpj_region region;
    const int status = phdr_pin_region(&proj, &region, header, nullptr);
    if (status != MPJ_OK) {
        // A failed pin drops the bounding box, projection and radar position, but the heights
        // below are still written.
        std::cerr << "Error: phdr_pin_region() failed with status " << status << " !" << std::endl;
    } else {
        putPixelCount(tree, "bbox.maxxpix", region.columns,
                      fields::get<std::int32_t>(header, hdr_offset::X_SIZE));
        putPixelCount(tree, "bbox.maxypix", region.rows,
                      fields::get<std::int32_t>(header, hdr_offset::Y_SIZE));
        // Both resolutions per column: the reverse mapping multiplies by the columns.
        const double columns = std::nearbyint(region.columns);
        tree.put("bbox.resx", (region.map_ne.x - region.map_sw.x) * 1000.0 / columns);
        // For 480 columns and 240 rows covering 480 by 240 km this gives resx 1000 and resy 500;
        // geoReferenceFromTree computes 480 * 500 / 2000 = 120 km, half the height again.
        tree.put("bbox.resy", (region.map_ne.y - region.map_sw.y) * 1000.0 / columns);
        putCorner(tree, region.earth_sw, "bbox.minlat", "bbox.minlon");
        putCorner(tree, region.earth_centre, "bbox.centlat", "bbox.centlon");
        putCorner(tree, region.earth_ne, "bbox.maxlat", "bbox.maxlon");
        putProjection(tree, fields::get<std::uint8_t>(header, hdr_offset::PROJECTION_CODE), proj);
        mpj_earth_pos radar{0.0, 0.0, 0};
        RadPosFromPheader(header, &radar);
        tree.put("radar.latitude", radar.latitude * DEG_PER_RAD);
        tree.put("radar.longitude", radar.longitude * DEG_PER_RAD);
    }
    const int ground = fields::get<std::int16_t>(header, hdr_offset::GROUND_HEIGHT);
    const int tower = fields::get<std::int16_t>(header, hdr_offset::TOWER_HEIGHT);
    // The tree holds the total height, and the tower height is written beside it so that
    // setHeights can split the two again.
    tree.put("radar.altitude", ground + tower);
    tree.put("radar.tower_height", tower);
    return tree;
}

// The order matters: extents and counts must be in the region before it is pinned, and the radar
// position needs the finished projection and region. An unknown projection name leaves the
// header's projection, region and radar position untouched.
void geoReferenceFromTree(void* header, const pt::ptree& tree)
{
    double radius, flattening;
    earthModelOf(tree, &radius, &flattening);
    // nearbyint follows the current rounding mode, so this governs the two fields below and the
    // heights at the end; halves go to the even number.
    std::fesetround(FE_TONEAREST);
    fields::putLowBits<std::uint32_t>(header, hdr_offset::EARTH_RADIUS, std::nearbyint(radius * 100.0));
    fields::putLowBits<std::uint32_t>(header, hdr_offset::INVERSE_FLATTENING,
                                      std::nearbyint(flattening * 1000000.0));

    const boost::optional<std::string> name = tree.get_optional<std::string>("projection.name");
    if (name) {
        // Once a projection is named, both data sizes and both resolutions are required and throw
        // when absent.
        const int xSize = tree.get<int>("data.x_size");
        const int ySize = tree.get<int>("data.y_size");
        const unsigned columns = tree.get<unsigned>("bbox.maxxpix", static_cast<unsigned>(xSize));
        const unsigned rows = tree.get<unsigned>("bbox.maxypix", static_cast<unsigned>(ySize));
        mpj_projection proj{};
        // The projection takes kilometres, the same unit as the region's extents.
        proj.equatorial_radius = radius / 1000.0;
        proj.inverse_flattening = flattening;
        if (projectionOf(tree, *name, &proj)) {
            mpj_region region{};
            region.columns = columns;
            region.rows = rows;
            // Half extents in km: the resolution is metres per column, so 2000 covers both the
            // unit change and the halving.
            region.map_de = columns * tree.get<double>("bbox.resx") / 2000.0;
            region.map_dn = columns * tree.get<double>("bbox.resy") / 2000.0;
            pinBoundingBox(tree, proj, &region);
            phdr_from_proj_region(header, &proj, &region);
            setRadarPosition(header, tree, proj, region);
        }
    }
    // Runs with or without a projection, since the heights depend on no other key group.
    setHeights(header, tree);
}

} // namespace ovda
} // namespace ozk
