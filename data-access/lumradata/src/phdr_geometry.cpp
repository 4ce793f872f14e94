/*
 * Translates between the geometry fields of a product header and the projection and region
 * structures of the map library. For reading, the product type decides how far the image reaches
 * east and north, and phdr_pin_region combines these reaches with the projection fields and the
 * image size into a pinned region. RadPosFromPheader uses that region to turn the stored radar
 * pixel into a position. The two writing functions go the other way. Header lengths are in
 * centimetres and radar pixels in thousandths, while the structures use kilometres and whole
 * pixels.
 */
#include <ozk/ovda/phdr_geometry.h>

#include <ozk/ovda/halvek_angles.h>

#include <ozk/ovda/ovda_header.h>

#include "header_fields.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ozk {
namespace ovda {

namespace {

constexpr double CM_PER_KM = 100000.0;
constexpr double HALF_PI = 1.5707963267948966;
// Versions of the producing software that carry projection fields, and
// that still left some centre latitudes unset.
constexpr double FIRST_PROJECTION_VERSION = 5.495;
// Both limits lie half a step between two-decimal versions, so 8.11 is below and 8.12 above, and
// rounding in the parsed number cannot tip the comparison.
constexpr double FIRST_CENTRED_VERSION = 8.115;

// The values are the codes of prod_map in ovda_tables.cpp, and PT_LAST is the highest code there.
enum : int {
    PT_RHI = 2,
    PT_XSECT = 4,
    PT_VVP = 9,
    PT_RTI = 14,
    PT_RAW = 15,
    PT_MAX = 16,
    PT_VUSER = 18,
    PT_WIND = 22,
    PT_BEAM = 23,
    PT_TDWR = 29,
    PT_VAD = 35,
    PT_LAST = 40
};

// These types get a range of zero, as do codes above the table.
bool hasNoReach(int type)
{
    return type == 0 || type == 19 || type == 20 || type == 24 || type == 28 || type == 31 || type > PT_LAST;
}

// Takes offsets counted from the start of the header, although the pointer is to the
// product-specific part, so that 180 or 188 means the same field everywhere here. The offset must
// not be below PSP, or the unsigned subtraction wraps.
std::int32_t specific32(const void* productSpecific, std::size_t headerOffset)
{
    return fields::get<std::int32_t>(productSpecific, headerOffset - hdr_offset::PSP);
}

// Lets offsets counted from the header start be used with a configuration pointer; phdr_pin_region
// makes the opposite step before it calls the range functions.
const void* headerOfConfiguration(const void* pcf)
{
    return static_cast<const unsigned char*>(pcf) - fields::CONFIGURATION;
}

// Reads the decimal version number at the start of the version text from a
// terminated copy; false when the text does not start with a number.
bool versionNumber(const void* header, double* version)
{
    char text[fields::VERSION_TEXT_SIZE + 1];
    std::memcpy(text, static_cast<const unsigned char*>(header) + hdr_offset::VERSION_TEXT,
                fields::VERSION_TEXT_SIZE);
    text[fields::VERSION_TEXT_SIZE] = '\0';
    char* start = text;
    while (*start == ' ' || *start == '\t')
        ++start;
    char* end = start;
    if (*end == '+' || *end == '-')
        ++end;
    // The cast is needed because isdigit is undefined for negative char values.
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    bool digits = false;
    for (; isDigit(*end); ++end)
        digits = true;
    if (*end == '.')
        for (++end; isDigit(*end); ++end)
            digits = true;
    // A lone sign or point is not a number, and version is then left unchanged. Text such as "
    // 8.11.2" is read as 8.11, because the scan stops at the second point.
    if (!digits)
        return false;
    *end = '\0'; // sign, digits and a point only: no exponent or hexadecimal
    *version = std::strtod(start, nullptr);
    return true;
}

double angleField(const void* header, std::size_t offset)
{
    return fRadianFromBin4(fields::get<std::uint32_t>(header, offset));
}

// A value that is not finite leaves the header field as it was.
void putAngle(void* header, std::size_t offset, double radians)
{
    if (std::isfinite(radians))
        fields::put<std::uint32_t>(header, offset, iBin4FromRadian(radians));
}

// Halves go upwards for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round would
// give -3.
double roundHalfUp(double value)
{
    return std::floor(0.5 + value);
}

} // namespace

// Groups product codes by the kind of picture. Codes up to 40 that are not listed fall into group
// 3, so 16 gives 3, while negative codes and those from 41 up fall into group 6. A new product
// type therefore counts as group 3 until it gets its own case.
int iProductGeometry(int type)
{
    switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 4:
    case 18: return 4;
    case 3:
    case 26: return 5;
    case 23: return 7;
    case 14: return 8;
    case 0:
    case 9:
    case 15:
    case 19:
    case 20:
    case 24:
    case 27:
    case 28:
    case 31:
    case 35: return 6;
    default: return type > PT_LAST || type < 0 ? 6 : 3;
    }
}

// Groups 1, 3 and 5 are the ones whose radar position is kept as a pixel on a map.
int lProductIsGeoRef(int type)
{
    const int geometry = iProductGeometry(type);
    return geometry == 1 || geometry == 3 || geometry == 5 ? 1 : 0;
}

int lProductHasPixSize(int type)
{
    return type == PT_VVP || type == PT_WIND || type == PT_VAD ? 0 : 1;
}

// Returns the east reach in kilometres. Most map products have the radar region centred, so they
// take half the width: 400 pixels of 50000 cm give 100 km. psp is read only for the types that
// keep their range there, so it does not matter for the others.
double fMaxRangeFromArgs(int type, std::int32_t xSize, std::int32_t xScale, std::int32_t ySize,
                         std::int32_t yScale, const void* psp)
{
    // The sizes are widened to double before multiplying, since the product in centimetres can
    // exceed 32 bits. For PT_MAX the side panel is taken off first: with 480 pixels, a panel of 80
    // and a scale of 50000, the reach is again 100 km.
    double cm;
    if (hasNoReach(type))
        cm = 0.0;
    else if (type == PT_RHI || type == PT_XSECT || type == PT_VUSER)
        cm = static_cast<double>(xSize) * xScale;
    else if (type == PT_RTI)
        cm = static_cast<double>(ySize) * yScale;
    else if (type == PT_VVP || type == PT_RAW)
        cm = specific32(psp, 180);
    else if (type == PT_BEAM)
        cm = fields::get<std::uint32_t>(psp, 180 - hdr_offset::PSP);
    else if (type == PT_MAX)
        cm = (static_cast<double>(xSize) - specific32(psp, 188)) * xScale / 2.0;
    else if (type == PT_WIND)
        cm = specific32(psp, 188);
    else if (type == PT_VAD)
        cm = (static_cast<double>(specific32(psp, 176)) + specific32(psp, 180)) / 2.0;
    else
        cm = static_cast<double>(xSize) * xScale / 2.0;
    return cm / CM_PER_KM;
}

double fMaxRangeFromPCF(const void* pcf)
{
    const void* h = headerOfConfiguration(pcf);
    return fMaxRangeFromArgs(
        fields::get<std::uint16_t>(h, hdr_offset::PRODUCT_TYPE),
        fields::get<std::int32_t>(h, hdr_offset::X_SIZE), fields::get<std::int32_t>(h, hdr_offset::X_SCALE),
        fields::get<std::int32_t>(h, hdr_offset::Y_SIZE), fields::get<std::int32_t>(h, hdr_offset::Y_SCALE),
        static_cast<const unsigned char*>(h) + hdr_offset::PSP);
}

// The north counterpart of fMaxRangeFromPCF, but not the same choice per type: PT_TDWR reads field
// 180 here and uses half the width there, and PT_VAD reads field 180 instead of averaging two
// fields.
double fMaxNorthFromPCF(const void* pcf)
{
    const void* h = headerOfConfiguration(pcf);
    const void* psp = static_cast<const unsigned char*>(h) + hdr_offset::PSP;
    const int type = fields::get<std::uint16_t>(h, hdr_offset::PRODUCT_TYPE);
    const std::int64_t ySize = fields::get<std::int32_t>(h, hdr_offset::Y_SIZE);
    std::int64_t scale = fields::get<std::int32_t>(h, hdr_offset::Y_SCALE);
    // A header without a vertical scale is taken to have square pixels.
    if (scale == 0)
        scale = fields::get<std::int32_t>(h, hdr_offset::X_SCALE);
    // 64-bit products: the same values as 32-bit ones wherever those fit.
    std::int64_t cm;
    if (hasNoReach(type))
        cm = 0;
    else if (type == PT_RHI || type == PT_XSECT || type == PT_RTI || type == PT_VUSER)
        cm = ySize * scale;
    else if (type == PT_VVP || type == PT_RAW || type == PT_BEAM || type == PT_TDWR || type == PT_VAD)
        cm = specific32(psp, 180);
    else if (type == PT_MAX)
        cm = (ySize - specific32(psp, 188)) * scale / 2;
    else if (type == PT_WIND)
        cm = specific32(psp, 188);
    else
        cm = ySize * scale / 2;
    return static_cast<double>(cm) / CM_PER_KM;
}

// Fills both structures from the header and returns the status of the pinning call. When counts is
// given, it holds columns and then rows and replaces the image size of the header, without
// changing the reach on the ground.
int phdr_pin_region(mpj_projection* proj, mpj_region* region, const void* header, const std::int32_t* counts)
{
    *proj = mpj_projection{};
    const int type = fields::get<std::uint16_t>(header, hdr_offset::PRODUCT_TYPE);
    const double radarLatitude = angleField(header, hdr_offset::RADAR_LATITUDE);
    const double radarLongitude = angleField(header, hdr_offset::RADAR_LONGITUDE);
    double version = 0.0;
    // The projection fields are read only if the product has a pixel size and its version text can
    // be parsed and is new enough. In every other case the else branch assumes a map centred on
    // the radar.
    if (lProductHasPixSize(type) == 1 && versionNumber(header, &version) &&
        version > FIRST_PROJECTION_VERSION) {
        proj->type = fields::get<std::uint8_t>(header, hdr_offset::PROJECTION_CODE);
        proj->centre.latitude = angleField(header, hdr_offset::PROJECTION_LATITUDE);
        proj->centre.longitude = angleField(header, hdr_offset::PROJECTION_LONGITUDE);
        proj->standard_parallel_1 = angleField(header, hdr_offset::STANDARD_PARALLEL_1);
        proj->standard_parallel_2 = angleField(header, hdr_offset::STANDARD_PARALLEL_2);
        proj->equatorial_radius = fields::get<std::uint32_t>(header, hdr_offset::EARTH_RADIUS) / CM_PER_KM;
        proj->inverse_flattening =
            fields::get<std::uint32_t>(header, hdr_offset::INVERSE_FLATTENING) / 1000000.0;
        // Only an exact zero counts as unset. Other projection types keep their zero latitude.
        if (version < FIRST_CENTRED_VERSION && proj->centre.latitude == 0.0) {
            if (proj->type == MPJ_MERCATOR)
                proj->centre.latitude = radarLatitude;
            else if (proj->type == MPJ_POLAR_STEREOGRAPHIC)
                proj->centre.latitude = HALF_PI;
        }
    } else {
        proj->type = MPJ_AZIMUTHAL_EQUIDISTANT;
        proj->centre.latitude = radarLatitude;
        proj->centre.longitude = radarLongitude;
        proj->equatorial_radius = MPJ_SPHERE_RADIUS_KM;
    }

    *region = mpj_region{};
    // For map products these two header fields hold the centre of the region, as
    // phdr_from_proj_region writes them, and not necessarily the radar itself.
    region->earth_centre.latitude = radarLatitude;
    region->earth_centre.longitude = radarLongitude;
    const void* pcf = static_cast<const unsigned char*>(header) + fields::CONFIGURATION;
    mpj_set_earth_de(region, fMaxRangeFromPCF(pcf));
    mpj_set_earth_dn(region, fMaxNorthFromPCF(pcf));

    if (counts) {
        region->columns = counts[0];
        region->rows = counts[1];
    } else {
        std::int64_t columns = fields::get<std::int32_t>(header, hdr_offset::X_SIZE);
        std::int64_t rows = fields::get<std::int32_t>(header, hdr_offset::Y_SIZE);
        if (type == PT_MAX) {
            const std::int64_t side = fields::get<std::int32_t>(header, 188);
            // The panel is removed only if more than 10 pixels remain both ways. An image of 480
            // by 480 with a panel of 80 becomes 400 by 400, but with a panel of 475 it stays
            // whole.
            if (side + 10 < columns && side + 10 < rows) {
                columns -= side;
                rows -= side;
            }
        } else if (type == PT_WIND) {
            // This type has no pixel size of its own, so a fixed square grid replaces the
            // header's.
            columns = rows = 720;
        }
        region->columns = static_cast<double>(columns);
        region->rows = static_cast<double>(rows);
    }
    return mpj_pin_region_xy(proj, region, MPJ_EARTH_CENTRE | MPJ_EARTH_DN | MPJ_EARTH_DE);
}

int RadPosFromPheader(const void* header, mpj_earth_pos* radar)
{
    const int type = fields::get<std::uint16_t>(header, hdr_offset::PRODUCT_TYPE);
    // Of the types without a pixel size only 22 is georeferenced, so the second test matters for
    // that type alone.
    if (lProductIsGeoRef(type) == 1 && lProductHasPixSize(type) == 1) {
        // Set first so that the caller sees zeros, not old values, if pinning the region fails.
        radar->latitude = 0.0;
        radar->longitude = 0.0;
        mpj_projection proj;
        mpj_region region;
        const int status = phdr_pin_region(&proj, &region, header, nullptr);
        if (status != MPJ_OK)
            return status;
        // A stored 200500 means pixel 200.5.
        const mpj_map_pos pixel{fields::get<std::int32_t>(header, hdr_offset::RADAR_X) / 1000.0,
                                fields::get<std::int32_t>(header, hdr_offset::RADAR_Y) / 1000.0};
        return mpj_pixel_to_earth(&proj, &region, &pixel, radar);
    }
    radar->latitude = angleField(header, hdr_offset::RADAR_LATITUDE);
    radar->longitude = angleField(header, hdr_offset::RADAR_LONGITUDE);
    return MPJ_OK;
}

// Writes the fields that phdr_pin_region reads back, but not the image size, the version text or
// the radar pixel. The version matters, because a header at or below the projection limit has
// these projection fields ignored on reading.
void phdr_from_proj_region(void* header, const mpj_projection* proj, const mpj_region* region)
{
    putAngle(header, hdr_offset::RADAR_LATITUDE, region->earth_centre.latitude);
    putAngle(header, hdr_offset::RADAR_LONGITUDE, region->earth_centre.longitude);
    fields::put<std::uint8_t>(header, hdr_offset::PROJECTION_CODE, proj->type);
    fields::putClamped<std::uint32_t>(header, hdr_offset::INVERSE_FLATTENING,
                                      roundHalfUp(proj->inverse_flattening * 1000000.0));
    putAngle(header, hdr_offset::PROJECTION_LATITUDE, proj->centre.latitude);
    putAngle(header, hdr_offset::PROJECTION_LONGITUDE, proj->centre.longitude);
    putAngle(header, hdr_offset::STANDARD_PARALLEL_1, proj->standard_parallel_1);
    putAngle(header, hdr_offset::STANDARD_PARALLEL_2, proj->standard_parallel_2);
    fields::putClamped<std::uint32_t>(header, hdr_offset::EARTH_RADIUS,
                                      roundHalfUp(proj->equatorial_radius * CM_PER_KM));
    // The scale is kilometres per pixel, so 0.5 is stored as 50000.
    fields::putClamped<std::int32_t>(header, hdr_offset::X_SCALE,
                                     roundHalfUp(mpj_get_earth_scale_e(region) * CM_PER_KM));
    fields::putClamped<std::int32_t>(header, hdr_offset::Y_SCALE,
                                     roundHalfUp(mpj_get_earth_scale_n(region) * CM_PER_KM));
}

// Stores the radar as a pixel for georeferenced products and as angles for the others. Those
// angles share their fields with the region centre, so call this after phdr_from_proj_region,
// which would otherwise overwrite them.
int phdr_from_radpos(void* header, int productType, const mpj_projection* proj, const mpj_region* region,
                     const mpj_earth_pos* radar)
{
    int status = MPJ_OK;
    if (radar) {
        if (lProductIsGeoRef(productType) == 0) {
            putAngle(header, hdr_offset::RADAR_LATITUDE, radar->latitude);
            putAngle(header, hdr_offset::RADAR_LONGITUDE, radar->longitude);
            return MPJ_OK;
        }
        mpj_map_pos pixel;
        std::uint8_t visible = 0;
        status = mpj_earth_to_pixel(proj, region, radar, &pixel, &visible);
        // A radar outside the visible map is not an error: the centre is stored below and the
        // status stays MPJ_OK.
        if (status == MPJ_OK && visible) {
            fields::putClamped<std::int32_t>(header, hdr_offset::RADAR_X, roundHalfUp(pixel.x * 1000.0));
            fields::putClamped<std::int32_t>(header, hdr_offset::RADAR_Y, roundHalfUp(pixel.y * 1000.0));
            return MPJ_OK;
        }
    }
    // Half the image in thousandths of a pixel, so 400 columns give 200000. This is also the
    // result when radar is null or the conversion fails, and in the latter case the failing status
    // is still returned.
    fields::putClamped<std::int32_t>(header, hdr_offset::RADAR_X, roundHalfUp(region->columns * 500.0));
    fields::putClamped<std::int32_t>(header, hdr_offset::RADAR_Y, roundHalfUp(region->rows * 500.0));
    return status;
}

} // namespace ovda
} // namespace ozk
