#pragma once

// Ellipsoids and the nine map projections of product headers.
// Angles are radians, map coordinates kilometres (x east, y north).

#include <cstdint>

namespace ozk {
namespace ovda {

// Status codes of the mpj_ functions.
enum : int {
    MPJ_OK = 1,
    MPJ_BAD_ARGUMENT = 27,
    MPJ_UNKNOWN_PROJECTION = 28,
    MPJ_REGION_NOT_VALID = 29,
    MPJ_NO_REFERENCE_POINT = 31,
    MPJ_REGION_UNDETERMINED = 32,
    MPJ_REGION_ZERO_WIDTH = 33,
    MPJ_REGION_NO_PIXELS = 34
};

// Projection codes.
enum : std::uint8_t {
    MPJ_AZIMUTHAL_EQUIDISTANT = 0,
    MPJ_MERCATOR = 1,
    MPJ_POLAR_STEREOGRAPHIC = 2,
    MPJ_TRANSVERSE_MERCATOR_UTM = 3,
    MPJ_VERTICAL_PERSPECTIVE = 4,
    MPJ_EQUIDISTANT_CYLINDRICAL = 5,
    MPJ_GNOMONIC = 6,
    MPJ_TRANSVERSE_MERCATOR = 7,
    MPJ_LAMBERT_CONFORMAL = 8
};

// Flag bit of an earth position that lies off the earth.
constexpr std::uint32_t MPJ_POS_INVALID = 0x1;

// Radius of the spherical earth, km.
constexpr double MPJ_SPHERE_RADIUS_KM = 6371.0;

struct mpj_earth_pos {
    double latitude;
    double longitude;
    std::uint32_t flags;
};

struct mpj_map_pos {
    double x;
    double y;
};

// Range in km and azimuth in radians clockwise from north.
struct mpj_polar_pos {
    double range;
    double azimuth;
};

struct mpj_projection {
    std::uint8_t type;
    mpj_earth_pos centre;
    double standard_parallel_1;
    double standard_parallel_2;
    double equatorial_radius;  // km; used only between 6300 and 6400
    double inverse_flattening; // used only between 200 and 400
};

// Ellipsoid table: copies the row's name into name (at least 7 bytes),
// stores its inverse flattening and returns its radius in km. An index
// outside 0-4 selects the sphere.
double fGetEllipseByIndex(char* name, double* invFlattening, int index);

// Index of the ellipsoid named exactly name, or -1.
int iGetEllipseByName(const char* name);

// Ellipsoid of a projection: a and b in metres, eccentricity e.
void mpj_get_geode_info(double* a, double* b, double* e, double* invFlattening, const mpj_projection* proj);

int mpj_validate_projection(const mpj_projection* proj);

// One wrap of an angle into [-pi, pi].
double fNormalizeAngle(double angle);

int mpj_map_to_earth(const mpj_projection* proj, const mpj_map_pos* map, mpj_earth_pos* earth);

// visible is set to 0 for a point the projection cannot show.
int mpj_earth_to_map(const mpj_projection* proj, const mpj_earth_pos* earth, mpj_map_pos* map,
                     std::uint8_t* visible);

// Point at a range and azimuth from centre on the 6371-km sphere.
void EarthFromPolar(const mpj_earth_pos* centre, const mpj_polar_pos* polar, mpj_earth_pos* earth);

// Range and azimuth (0 to 2 pi) of point seen from centre.
void PolarFromEarth(const mpj_earth_pos* centre, const mpj_earth_pos* point, mpj_polar_pos* polar);

// Spherical triangle from sides b, c and the included angle A: the third
// side a, the angle B opposite b and the angle C opposite c.
void TriangleSphereSas(double b, double c, double A, double* a, double* B, double* C);

// Meridian arc from the equator to latitude, in the unit of a.
double fTransverseMercatorM(double a, double e2, double latitude);

// Constants n, F and rho0 of the Lambert conformal conic projection for the
// ellipsoid a (metres) and e.
void LambertSupport(const mpj_projection* proj, double* n, double* F, double* rho0, double a, double e);

} // namespace ovda
} // namespace ozk
