#pragma once

// Map regions: the rectangle of a projection that a product image covers,
// completed ("pinned") from the items the caller knows.

#include <ozk/ovda/halvek_projections.h>

#include <cstdint>

namespace ozk {
namespace ovda {

// Known-bits of the region items.
constexpr std::uint32_t MPJ_EARTH_SW = 0x00000001;
constexpr std::uint32_t MPJ_EARTH_CENTRE = 0x00000002;
constexpr std::uint32_t MPJ_EARTH_NE = 0x00000004;
constexpr std::uint32_t MPJ_MAP_DN = 0x00000010;
constexpr std::uint32_t MPJ_MAP_DE = 0x00000020;
constexpr std::uint32_t MPJ_EARTH_DN = 0x00000040;
constexpr std::uint32_t MPJ_EARTH_DE = 0x00000080;
constexpr std::uint32_t MPJ_MAP_SW = 0x01000000;
constexpr std::uint32_t MPJ_MAP_CENTRE = 0x02000000;
constexpr std::uint32_t MPJ_MAP_NE = 0x04000000;
constexpr std::uint32_t MPJ_MAP_NORTH = 0x08000000;
constexpr std::uint32_t MPJ_MAP_EAST = 0x10000000;
constexpr std::uint32_t MPJ_EARTH_NORTH = 0x40000000;
constexpr std::uint32_t MPJ_EARTH_EAST = 0x80000000;
// Every item of a complete region.
constexpr std::uint32_t MPJ_REGION_COMPLETE = 0xDF0000F7;
// Items taken from the caller when pinning.
constexpr std::uint32_t MPJ_REGION_INPUTS = 0xF7;

// Directions of FillShiftedPosition and mpjSearchForMap.
enum : int { MPJ_EAST = 0, MPJ_WEST = 1, MPJ_NORTH = 2, MPJ_SOUTH = 3 };

// Half of the circumference of the 6371-km sphere, km.
constexpr double MPJ_MAX_DISTANCE = 20015.086796020572;

struct mpj_region {
    mpj_earth_pos earth_sw;
    mpj_earth_pos earth_centre;
    mpj_earth_pos earth_ne;
    mpj_earth_pos earth_east;  // east edge, level with the centre
    mpj_earth_pos earth_north; // north edge, above the centre
    double earth_dn;           // great-circle km from the centre to the north point
    double earth_de;           // great-circle km from the centre to the east point
    double map_dn;             // north point y - centre y, km
    double map_de;             // east point x - centre x, km
    mpj_map_pos map_sw;
    mpj_map_pos map_centre;
    mpj_map_pos map_ne;
    mpj_map_pos map_east;
    mpj_map_pos map_north;
    double columns; // pixels along x, the caller's
    double rows;    // pixels along y, the result of pinning
};

int mpj_pin_region_int(const mpj_projection* proj, mpj_region* region, std::uint32_t known);
int mpj_pin_region_x(const mpj_projection* proj, mpj_region* region, std::uint32_t known);
// Pins and then fits the region to the caller's rows.
int mpj_pin_region_xy(const mpj_projection* proj, mpj_region* region, std::uint32_t known);
// Re-derives the region about a reference point for rows = ratio x columns.
int mpj_rescale_region(const mpj_projection* proj, mpj_region* region, std::uint32_t known, double ratio);

int mpj_validate_arguments(const mpj_region* region, std::uint32_t known);
int mpj_validate_region(const mpj_projection* proj, const mpj_region* region);

// Map point along an axis from the centre at a great-circle distance (km).
void mpjSearchForMap(const mpj_projection* proj, const mpj_earth_pos* earthCentre,
                     const mpj_map_pos* mapCentre, double distance, mpj_map_pos* result, int direction);
void FillShiftedPosition(mpj_map_pos* result, const mpj_map_pos* from, int direction, double distance);

void mpj_set_earth_de(mpj_region* region, double km);
void mpj_set_earth_dn(mpj_region* region, double km);
// Km per pixel along x and y; 0 without pixels.
double mpj_get_earth_scale_e(const mpj_region* region);
double mpj_get_earth_scale_n(const mpj_region* region);

// Continuous pixel coordinates: (0, 0) is the SW corner, y grows north.
int mpj_pixel_to_earth(const mpj_projection* proj, const mpj_region* region, const mpj_map_pos* pixel,
                       mpj_earth_pos* earth);
int mpj_earth_to_pixel(const mpj_projection* proj, const mpj_region* region, const mpj_earth_pos* earth,
                       mpj_map_pos* pixel, std::uint8_t* visible);

} // namespace ovda
} // namespace ozk
