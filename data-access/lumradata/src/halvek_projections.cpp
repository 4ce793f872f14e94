/*
 * Converts between latitude and longitude in radians and flat map coordinates in kilometres.
 * mpj_earth_to_map and mpj_map_to_earth check the projection type and then switch on it, so a
 * forward branch and its inverse have to keep the same scale and formula. Transverse Mercator and
 * Lambert take an ellipsoid from mpj_get_geode_info and work in metres until the result is stored;
 * the other branches use a sphere. The azimuthal equidistant branches go through polar coordinates
 * and the triangle solver TriangleSphereSas. No state is kept between calls.
 */
#include <ozk/ovda/halvek_projections.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ozk {
namespace ovda {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;
constexpr double HALF_PI = 0.5 * PI;
constexpr double R_KM = MPJ_SPHERE_RADIUS_KM;
// Viewpoint distance of the vertical perspective, in earth radii.
constexpr double PERSPECTIVE_P = 6.616700674933291;
// Standard parallels closer than this count as one in LambertSupport.
constexpr double TENTH_DEGREE = 0.0017453292519943296;
// Stopping bound for the latitude iteration in lambertInverse, about 31 m on the ground.
constexpr double ARC_SECOND = 4.84813681109536e-6;
constexpr double UTM_SCALE = 0.9996;

// The radius is equatorial. An inverse flattening of 0 marks a sphere, so it must be tested before
// it is inverted.
struct Ellipsoid {
    const char* name;
    double radiusKm;
    double inverseFlattening;
};

// Row 0 is the fallback for an index out of range. mpj_get_geode_info copies a name into 8 bytes,
// so a new name may have at most seven characters.
constexpr Ellipsoid ELLIPSOIDS[] = {
    {"sphere", 6371.0, 0.0},   {"bessel", 6377.397155, 299.1528128}, {"GRS80", 6378.137, 298.257222101},
    {"intl", 6378.388, 297.0}, {"WGS84", 6378.137, 298.257223563},
};
constexpr int ELLIPSOID_COUNT = sizeof(ELLIPSOIDS) / sizeof(ELLIPSOIDS[0]);

// Rounding can push a sine slightly past 1, where asin would return NaN. A NaN input comes out as
// 1.
double clampUnit(double v)
{
    return std::max(-1.0, std::min(1.0, v));
}

void setCentre(const mpj_projection* proj, mpj_earth_pos* earth)
{
    earth->latitude = proj->centre.latitude;
    earth->longitude = proj->centre.longitude;
    earth->flags = 0;
}

// Scale of the cylindrical projections at the centre latitude.
double cylinderScale(const mpj_projection* proj)
{
    // The inverse projections divide by this scale, so it must not reach zero at a pole. The floor
    // takes over beyond about 84.3 degrees.
    return std::max(std::cos(proj->centre.latitude), 0.1);
}

// cos of the arc from the projection centre to (lat, lon).
double cosArcFromCentre(const mpj_projection* proj, double lat, double lon)
{
    const double lat0 = proj->centre.latitude;
    return std::sin(lat0) * std::sin(lat) +
        std::cos(lat0) * std::cos(lat) * std::cos(lon - proj->centre.longitude);
}

// Inverse of the azimuthal projections given the arc c to the point.
void azimuthalInverse(const mpj_projection* proj, double x, double y, double rho, double sinC, double cosC,
                      mpj_earth_pos* earth)
{
    const double lat0 = proj->centre.latitude;
    // rho must be positive; the callers return the centre themselves when it is zero.
    earth->latitude = std::asin(clampUnit(cosC * std::sin(lat0) + y * sinC * std::cos(lat0) / rho));
    earth->longitude =
        fNormalizeAngle(proj->centre.longitude +
                        std::atan2(x * sinC, rho * std::cos(lat0) * cosC - y * std::sin(lat0) * sinC));
}

// Isometric-latitude term t of the Lambert projection.
double lambertT(double lat, double e)
{
    // t is 1 at the equator, 0 at the north pole, and grows without bound towards the south pole.
    const double es = e * std::sin(lat);
    return std::tan(PI / 4.0 - lat / 2.0) / std::pow((1.0 - es) / (1.0 + es), e / 2.0);
}

// Radius of the parallel at lat as a fraction of the equatorial radius: 1 at the equator, falling
// to 0 at a pole.
double lambertM(double lat, double e)
{
    const double s = std::sin(lat);
    return std::cos(lat) / std::sqrt(1.0 - e * e * s * s);
}

// Evaluates a power series in the longitude difference from the central meridian, so its accuracy
// falls with distance from that meridian. y counts from the centre latitude, and no false easting
// or northing is added.
void transverseMercatorForward(const mpj_projection* proj, double lat, double lon, mpj_map_pos* map)
{
    double a, b, e, invf;
    mpj_get_geode_info(&a, &b, &e, &invf, proj);
    const double e2 = e * e;
    const double ep2 = e2 / (1.0 - e2);
    const double m = fTransverseMercatorM(a, e2, lat);
    const double m0 = fTransverseMercatorM(a, e2, proj->centre.latitude);
    const double cosLat = std::cos(lat);
    double x, y;
    // When the cosine is exactly zero the point is a pole, which lies on the central meridian at
    // any longitude: x is 0 and y is the plain meridian arc.
    if (cosLat != 0.0) {
        const double tanLat = std::tan(lat);
        const double T = tanLat * tanLat;
        const double C = ep2 * cosLat * cosLat;
        // Normalizing keeps the difference small across the date line: longitude -179 with centre
        // 177 gives -356, which becomes 4 degrees.
        const double A = cosLat * fNormalizeAngle(lon - proj->centre.longitude);
        const double sinLat = std::sin(lat);
        const double N = a / std::sqrt(1.0 - e2 * sinLat * sinLat);
        const double A2 = A * A;
        x = N *
            (A + (1.0 - T + C) * A2 * A / 6.0 +
             (5.0 - 18.0 * T + T * T + 72.0 * C - 58.0 * ep2) * A2 * A2 * A / 120.0);
        y = m - m0 +
            N * tanLat *
                (A2 / 2.0 + (5.0 - T + 9.0 * C + 4.0 * C * C) * A2 * A2 / 24.0 +
                 (61.0 - 58.0 * T + T * T + 600.0 * C - 330.0 * ep2) * A2 * A2 * A2 / 720.0);
    } else {
        x = 0.0;
        y = m - m0;
    }
    // The scale is applied to both axes after the series; transverseMercatorInverse has to divide
    // it out before anything else.
    if (proj->type == MPJ_TRANSVERSE_MERCATOR_UTM) {
        x *= UTM_SCALE;
        y *= UTM_SCALE;
    }
    map->x = x / 1000.0;
    map->y = y / 1000.0;
}

// Finds the latitude lat1 at which the central meridian has the same y, then corrects latitude and
// longitude with series in D, the eastward distance divided by the curvature radius N1.
void transverseMercatorInverse(const mpj_projection* proj, const mpj_map_pos* map, mpj_earth_pos* earth)
{
    double a, b, e, invf;
    mpj_get_geode_info(&a, &b, &e, &invf, proj);
    double x = map->x * 1000.0;
    double y = map->y * 1000.0;
    if (proj->type == MPJ_TRANSVERSE_MERCATOR_UTM) {
        x /= UTM_SCALE;
        y /= UTM_SCALE;
    }
    const double e2 = e * e;
    const double e4 = e2 * e2;
    const double ep2 = e2 / (1.0 - e2);
    const double m0 = fTransverseMercatorM(a, e2, proj->centre.latitude);
    // The divisor is the leading coefficient of fTransverseMercatorM; changing one without the
    // other breaks the round trip. mu is the latitude a sphere with the same meridian length would
    // give.
    const double mu = (m0 + y) / (a * (1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e4 * e2 / 256.0));
    const double root = std::sqrt(1.0 - e2);
    const double e1 = (1.0 - root) / (1.0 + root);
    const double e1_2 = e1 * e1;
    const double e1_3 = e1_2 * e1;
    const double e1_4 = e1_2 * e1_2;
    // Turns mu into the ellipsoidal latitude. On a sphere e1 is 0, so lat1 equals mu.
    const double lat1 = mu + (3.0 * e1 / 2.0 - 27.0 * e1_3 / 32.0) * std::sin(2.0 * mu) +
        (21.0 * e1_2 / 16.0 - 55.0 * e1_4 / 32.0) * std::sin(4.0 * mu) +
        (151.0 * e1_3 / 96.0) * std::sin(6.0 * mu) + (1097.0 * e1_4 / 512.0) * std::sin(8.0 * mu);
    const double cos1 = std::cos(lat1);
    const double sin1 = std::sin(lat1);
    const double tan1 = std::tan(lat1);
    const double C1 = ep2 * cos1 * cos1;
    const double T1 = tan1 * tan1;
    const double w = 1.0 - e2 * sin1 * sin1;
    const double N1 = a / std::sqrt(w);
    // R1 is the curvature radius along the meridian and N1 the one across it; the latitude
    // correction needs their ratio.
    const double R1 = a * (1.0 - e2) / std::pow(w, 1.5);
    const double D = x / N1;
    const double D2 = D * D;
    earth->latitude = lat1 -
        (N1 * tan1 / R1) *
            (D2 / 2.0 - (5.0 + 3.0 * T1 + 10.0 * C1 - 4.0 * C1 * C1 - 9.0 * ep2) * D2 * D2 / 24.0 +
             (61.0 + 90.0 * T1 + 298.0 * C1 + 45.0 * T1 * T1 - 252.0 * ep2 - 3.0 * C1 * C1) * D2 * D2 * D2 /
                 720.0);
    earth->longitude = fNormalizeAngle(
        proj->centre.longitude +
        (D - (1.0 + 2.0 * T1 + C1) * D2 * D / 6.0 +
         (5.0 - 2.0 * C1 + 28.0 * T1 - 3.0 * C1 * C1 + 8.0 * ep2 + 24.0 * T1 * T1) * D2 * D2 * D / 120.0) /
            cos1);
}

// Places the point by polar coordinates around the cone's apex: rho is the distance from the apex
// and theta the longitude difference shrunk by n. Subtracting from rho0 puts y = 0 at the centre
// latitude on the central meridian.
void lambertForward(const mpj_projection* proj, double lat, double lon, mpj_map_pos* map)
{
    double a, b, e, invf, n, F, rho0;
    mpj_get_geode_info(&a, &b, &e, &invf, proj);
    LambertSupport(proj, &n, &F, &rho0, a, e);
    const double rho = a * F * std::pow(lambertT(lat, e), n);
    const double theta = n * fNormalizeAngle(lon - proj->centre.longitude);
    map->x = rho * std::sin(theta) / 1000.0;
    map->y = (rho0 - rho * std::cos(theta)) / 1000.0;
}

void lambertInverse(const mpj_projection* proj, const mpj_map_pos* map, mpj_earth_pos* earth)
{
    double a, b, e, invf, n, F, rho0;
    mpj_get_geode_info(&a, &b, &e, &invf, proj);
    LambertSupport(proj, &n, &F, &rho0, a, e);
    const double xp = 1000.0 * map->x;
    const double yp = rho0 - 1000.0 * map->y;
    // On a southern cone rho is negative: both coordinates change sign.
    double theta = 0.0;
    // At the apex both values are zero and the direction is undefined, so the centre longitude is
    // used.
    if (xp != 0.0 || yp != 0.0)
        theta = n < 0.0 ? std::atan2(-xp, -yp) : std::atan2(xp, yp);
    earth->longitude = fNormalizeAngle(proj->centre.longitude + theta / n);
    double rho = std::sqrt(xp * xp + yp * yp);
    if (n < 0.0)
        rho = -rho;
    // F has the sign of n, and rho was given that sign too, so the base of the power is not
    // negative. Without the sign change above, a southern cone would yield NaN here.
    const double t = std::pow(rho / (a * F), 1.0 / n);
    double lat = HALF_PI - 2.0 * std::atan(t);
    bool converged = false;
    // The starting latitude is exact for a sphere, and each round feeds the last latitude into the
    // eccentricity term. With e = 0 the first round changes nothing and the loop ends.
    for (int round = 0; round < 10 && !converged; ++round) {
        const double es = e * std::sin(lat);
        const double next = HALF_PI - 2.0 * std::atan(t * std::pow((1.0 - es) / (1.0 + es), e / 2.0));
        converged = std::fabs(next - lat) <= ARC_SECOND;
        lat = next;
    }
    // The failure is only reported on stderr; the latitude of the last round is still stored.
    if (!converged)
        std::fputs("Lambert converge failed\n", stderr);
    earth->latitude = lat;
}

} // namespace

// name must have room for the longest table name and its terminator, 7 bytes for "sphere". An
// index out of range selects row 0 instead of failing.
double fGetEllipseByIndex(char* name, double* invFlattening, int index)
{
    if (index < 0 || index >= ELLIPSOID_COUNT)
        index = 0;
    const Ellipsoid& row = ELLIPSOIDS[index];
    std::strcpy(name, row.name);
    *invFlattening = row.inverseFlattening;
    return row.radiusKm;
}

// Matches the exact spelling, including case, and returns -1 when there is no such row.
int iGetEllipseByName(const char* name)
{
    for (int i = 0; i < ELLIPSOID_COUNT; ++i)
        if (std::strcmp(ELLIPSOIDS[i].name, name) == 0)
            return i;
    return -1;
}

// Gives the semi-axes in metres, although table and projection hold kilometres. For WGS84, f is
// about 0.0033528, e about 0.0818192 and b about 6356752.3 m.
void mpj_get_geode_info(double* a, double* b, double* e, double* invFlattening, const mpj_projection* proj)
{
    int index = iGetEllipseByName("WGS84");
    if (index < 0)
        index = 0;
    char name[8];
    double tableInvf = 0.0;
    const double tableRadius = fGetEllipseByIndex(name, &tableInvf, index);
    double invf;
    // A radius outside this range, such as 0, drops the projection's own flattening too, so radius
    // and flattening come from the same table row.
    if (proj->equatorial_radius < 6300.0 || proj->equatorial_radius > 6400.0) {
        *a = 1000.0 * tableRadius;
        invf = tableInvf;
    } else {
        *a = 1000.0 * proj->equatorial_radius;
        invf = proj->inverse_flattening;
        // An implausible flattening turns the figure into a sphere with the projection's radius;
        // the table is not consulted.
        if (invf < 200.0 || invf > 400.0)
            invf = 0.0;
    }
    const double f = invf > 200.0 ? 1.0 / invf : 0.0;
    *invFlattening = invf;
    *b = (1.0 - f) * *a;
    *e = std::sqrt(2.0 * f - f * f);
}

int mpj_validate_projection(const mpj_projection* proj)
{
    // The switches on the type have no default, so a type let through here without a case there
    // would return MPJ_OK and leave the map position unset.
    return proj->type < 9 ? MPJ_OK : MPJ_UNKNOWN_PROJECTION;
}

// Adds or removes a single turn, so the input must lie within three half turns of zero to land in
// -PI to PI. For example 3.5 becomes about -2.783; PI and -PI stay as they are.
double fNormalizeAngle(double angle)
{
    if (angle > PI)
        return angle - TWO_PI;
    if (angle < -PI)
        return angle + TWO_PI;
    return angle;
}

// Solves a spherical triangle from sides b and c and the angle A between them, with A from 0 to
// PI. Side a comes from the law of cosines; B lies opposite b and C opposite c, and both come from
// Napier's analogies.
void TriangleSphereSas(double b, double c, double A, double* a, double* B, double* C)
{
    const double cosA = std::cos(b) * std::cos(c) + std::sin(b) * std::sin(c) * std::cos(A);
    // Rounding can carry the cosine past the ends of acos's domain.
    if (cosA <= -1.0)
        *a = PI;
    else if (cosA >= 1.0)
        *a = 0.0;
    else
        *a = std::acos(cosA);

    const double sinHalf = std::sin(A / 2.0);
    // With A = 0 the triangle is flat and k below would divide by zero. The angle opposite the
    // longer side is PI, the other 0. A point due north of the centre has c < b, so C, its
    // azimuth, is 0. Equal sides mean the same point twice, and PI/2 is chosen.
    if (sinHalf == 0.0) {
        if (b > c) {
            *B = PI;
            *C = 0.0;
        } else if (b == c) {
            *B = *C = HALF_PI;
        } else {
            *B = 0.0;
            *C = PI;
        }
        return;
    }
    // With A = PI the arc runs through a pole: the nearer way if b + c is below PI, otherwise over
    // the opposite pole, which turns both angles from 0 to PI. Antipodal points have no single
    // direction and get PI/2.
    if (sinHalf == 1.0) {
        if (b + c > PI)
            *B = *C = PI;
        else if (b + c == PI)
            *B = *C = HALF_PI;
        else
            *B = *C = 0.0;
        return;
    }
    const double k = std::cos(A / 2.0) / sinHalf;
    // sum and diff are half the sum and half the difference of B and C. atan2 keeps the right
    // quadrant when b + c exceeds PI and the cosine turns negative, which a plain atan would lose.
    const double sum = std::atan2(k * std::cos((b - c) / 2.0), std::cos((b + c) / 2.0));
    const double diff = std::atan2(k * std::sin((b - c) / 2.0), std::sin((b + c) / 2.0));
    *B = sum + diff;
    *C = sum - diff;
}

// Solves the triangle of pole, centre and target. The azimuth is in radians clockwise from north
// and must lie in 0 to 2 PI.
void EarthFromPolar(const mpj_earth_pos* centre, const mpj_polar_pos* polar, mpj_earth_pos* earth)
{
    double d = polar->range / R_KM;
    // At zero range the azimuth means nothing; the centre is copied whole, flags included.
    if (d == 0.0) {
        *earth = *centre;
        return;
    }
    double azimuth = polar->azimuth;
    // A negative range means the opposite direction: -50 km at 270 degrees becomes 50 km at 450,
    // wrapped to 90.
    if (d < 0.0) {
        d = -d;
        azimuth += PI;
        if (azimuth >= TWO_PI)
            azimuth -= TWO_PI;
    }
    bool west = false;
    // The solver takes angles up to PI only, so a western azimuth is mirrored, 270 becoming 90
    // degrees, and the longitude difference is subtracted at the end.
    if (azimuth > PI) {
        azimuth = TWO_PI - azimuth;
        west = true;
    }
    double colatitude, atPoint, atPole;
    // atPole lies opposite side d, which makes it the longitude difference between centre and
    // target.
    TriangleSphereSas(HALF_PI - centre->latitude, d, azimuth, &colatitude, &atPoint, &atPole);
    earth->latitude = HALF_PI - colatitude;
    earth->flags = 0;
    if (!west) {
        earth->longitude = centre->longitude + atPole;
        if (earth->longitude > PI)
            earth->longitude -= TWO_PI;
    } else {
        earth->longitude = centre->longitude - atPole;
        if (earth->longitude < -PI)
            earth->longitude += TWO_PI;
    }
}

// Inverse of EarthFromPolar. Both longitudes must lie in -PI to PI, since only one turn is added
// to the difference. Coinciding positions can yield an azimuth of PI/2.
void PolarFromEarth(const mpj_earth_pos* centre, const mpj_earth_pos* point, mpj_polar_pos* polar)
{
    double delta = point->longitude - centre->longitude;
    if (delta < 0.0)
        delta += TWO_PI;
    bool west = false;
    // A difference over half a turn is shorter going west. From 170 to -170 degrees the difference
    // is -340, then 20, so it stays east.
    if (delta > PI) {
        delta = TWO_PI - delta;
        west = true;
    }
    double d, atPoint, atCentre;
    TriangleSphereSas(HALF_PI - centre->latitude, HALF_PI - point->latitude, delta, &d, &atPoint, &atCentre);
    polar->range = R_KM * d;
    polar->azimuth = west ? TWO_PI - atCentre : atCentre;
}

// Length of the meridian from the equator to latitude, in the unit of a and negative in the south.
// e2 is the squared eccentricity; with e2 = 0 the result is a * latitude.
double fTransverseMercatorM(double a, double e2, double latitude)
{
    const double e4 = e2 * e2;
    const double e6 = e4 * e2;
    return a *
        ((1.0 - e2 / 4.0 - 3.0 * e4 / 64.0 - 5.0 * e6 / 256.0) * latitude -
         (3.0 * e2 / 8.0 + 3.0 * e4 / 32.0 + 45.0 * e6 / 1024.0) * std::sin(2.0 * latitude) +
         (15.0 * e4 / 256.0 + 45.0 * e6 / 1024.0) * std::sin(4.0 * latitude) -
         (35.0 * e6 / 3072.0) * std::sin(6.0 * latitude));
}

// Derives the cone constants that both Lambert directions share. n is negative for southern
// parallels, and F and rho0 take its sign. n must not be zero, which rules out parallels placed
// symmetrically about the equator.
void LambertSupport(const mpj_projection* proj, double* n, double* F, double* rho0, double a, double e)
{
    const double lat1 = proj->standard_parallel_1;
    const double lat2 = proj->standard_parallel_2;
    const double m1 = lambertM(lat1, e);
    const double t1 = lambertT(lat1, e);
    // Equal parallels would make the quotient 0 / 0 and close ones would lose digits, so the cone
    // touching at lat1 is used. At 30 degrees n is 0.5, and a full circle of longitude fills half
    // a turn on the map.
    if (std::fabs(lat1 - lat2) < TENTH_DEGREE)
        *n = std::sin(lat1);
    else
        *n = (std::log(m1) - std::log(lambertM(lat2, e))) / (std::log(t1) - std::log(lambertT(lat2, e)));
    *F = m1 / (*n * std::pow(t1, *n));
    *rho0 = a * *F * std::pow(lambertT(proj->centre.latitude, e), *n);
}

// An unknown type leaves map and visible untouched. A point that cannot be seen is no error: the
// status stays MPJ_OK and only *visible tells.
int mpj_earth_to_map(const mpj_projection* proj, const mpj_earth_pos* earth, mpj_map_pos* map,
                     std::uint8_t* visible)
{
    const int status = mpj_validate_projection(proj);
    if (status != MPJ_OK)
        return status;
    *visible = 1;
    const double lat = earth->latitude;
    const double lon = earth->longitude;
    const double lat0 = proj->centre.latitude;
    const double lon0 = proj->centre.longitude;
    switch (proj->type) {
    case MPJ_AZIMUTHAL_EQUIDISTANT: {
        mpj_polar_pos polar;
        PolarFromEarth(&proj->centre, earth, &polar);
        // The azimuth runs clockwise from north, so sine gives x and cosine gives y.
        map->x = polar.range * std::sin(polar.azimuth);
        map->y = polar.range * std::cos(polar.azimuth);
        break;
    }
    case MPJ_MERCATOR: {
        const double k = cylinderScale(proj);
        map->x = R_KM * k * fNormalizeAngle(lon - lon0);
        // y grows without bound towards the poles and no limit is applied. Sharing k between the
        // axes preserves shapes.
        map->y = R_KM * k * std::log(std::tan(PI / 4.0 + lat / 2.0));
        break;
    }
    case MPJ_POLAR_STEREOGRAPHIC: {
        // Makes the scale true at the centre latitude: s is 1 for a centre at a pole and about
        // 0.933 at 60 degrees.
        const double s = (1.0 + std::fabs(std::sin(lat0))) / 2.0;
        // The map origin is the north pole even for a southern centre. t is 1 at the equator and
        // unbounded at the south pole.
        const double t = std::tan((HALF_PI - lat) / 2.0);
        const double delta = lon - lon0;
        map->x = 2.0 * R_KM * s * t * std::sin(delta);
        map->y = -2.0 * R_KM * s * t * std::cos(delta);
        break;
    }
    case MPJ_TRANSVERSE_MERCATOR_UTM:
    case MPJ_TRANSVERSE_MERCATOR: transverseMercatorForward(proj, lat, lon, map); break;
    case MPJ_VERTICAL_PERSPECTIVE: {
        const double cosC = cosArcFromCentre(proj, lat, lon);
        if (PERSPECTIVE_P - cosC > 0.0) {
            const double k = (PERSPECTIVE_P - 1.0) / (PERSPECTIVE_P - cosC);
            map->x = R_KM * k * std::cos(lat) * std::sin(lon - lon0);
            map->y = R_KM * k *
                (std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(lon - lon0));
        } else {
            map->x = map->y = 0.0;
        }
        // The horizon lies where the cosine is 1 / P, about 81.3 degrees from the centre. Points
        // beyond it still get coordinates.
        if (cosC < 1.0 / PERSPECTIVE_P)
            *visible = 0;
        break;
    }
    case MPJ_EQUIDISTANT_CYLINDRICAL:
        map->x = R_KM * fNormalizeAngle(lon - lon0) * cylinderScale(proj);
        map->y = R_KM * lat;
        break;
    case MPJ_GNOMONIC: {
        const double cosC = cosArcFromCentre(proj, lat, lon);
        // Rays through points 90 degrees or more from the centre do not meet the map plane, and
        // near that limit the coordinates run to infinity.
        if (cosC > 0.0) {
            map->x = R_KM * std::cos(lat) * std::sin(lon - lon0) / cosC;
            map->y = R_KM *
                (std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(lon - lon0)) /
                cosC;
        } else {
            map->x = map->y = 0.0;
            *visible = 0;
        }
        break;
    }
    case MPJ_LAMBERT_CONFORMAL: lambertForward(proj, lat, lon, map); break;
    }
    return MPJ_OK;
}

int mpj_map_to_earth(const mpj_projection* proj, const mpj_map_pos* map, mpj_earth_pos* earth)
{
    // Cleared before the type check, so a caller that ignores the status still reads defined
    // values.
    earth->latitude = 0.0;
    earth->longitude = 0.0;
    earth->flags = 0;
    const int status = mpj_validate_projection(proj);
    if (status != MPJ_OK)
        return status;
    const double x = map->x;
    const double y = map->y;
    const double lon0 = proj->centre.longitude;
    switch (proj->type) {
    case MPJ_AZIMUTHAL_EQUIDISTANT: {
        const double r = std::sqrt(x * x + y * y);
        // Within 3 m of the centre the direction is mostly rounding noise, so the centre itself is
        // returned.
        if (r < 0.003) {
            setCentre(proj, earth);
            break;
        }
        // Swapped arguments measure the angle clockwise from north; the wrap gives the 0 to 2 PI
        // range that EarthFromPolar expects.
        double azimuth = std::atan2(x, y);
        if (azimuth < 0.0)
            azimuth += TWO_PI;
        const mpj_polar_pos polar{r, azimuth};
        EarthFromPolar(&proj->centre, &polar, earth);
        break;
    }
    case MPJ_MERCATOR: {
        const double k = cylinderScale(proj);
        earth->longitude = fNormalizeAngle(lon0 + x / (R_KM * k));
        earth->latitude = 2.0 * (std::atan(std::exp(y / (R_KM * k))) - PI / 4.0);
        break;
    }
    case MPJ_POLAR_STEREOGRAPHIC: {
        const double rho = std::sqrt(x * x + y * y);
        const double s = (1.0 + std::fabs(std::sin(proj->centre.latitude))) / 2.0;
        earth->latitude = HALF_PI - 2.0 * std::atan(rho / (2.0 * R_KM * s));
        // At the pole every longitude fits, so the centre's is taken. The minus sign undoes the
        // negative y of the forward branch.
        const double delta = rho < 0.003 ? 0.0 : std::atan2(x, -y);
        earth->longitude = fNormalizeAngle(lon0 + delta);
        break;
    }
    case MPJ_TRANSVERSE_MERCATOR_UTM:
    case MPJ_TRANSVERSE_MERCATOR: transverseMercatorInverse(proj, map, earth); break;
    case MPJ_VERTICAL_PERSPECTIVE: {
        const double rho = std::sqrt(x * x + y * y);
        if (rho <= 0.0) {
            setCentre(proj, earth);
            break;
        }
        const double q = rho / R_KM;
        const double P = PERSPECTIVE_P;
        // g falls to zero at the edge of the visible disc, near 0.859 earth radii from the centre.
        // Beyond it the line of sight misses the earth, and the position is only flagged, with
        // latitude and longitude left at 0.
        const double g = 1.0 - (P + 1.0) * q * q / (P - 1.0);
        if (g <= 0.0) {
            earth->flags |= MPJ_POS_INVALID;
            break;
        }
        const double sinC = clampUnit((P - std::sqrt(g)) / (q / (P - 1.0) + (P - 1.0) / q));
        // The positive root is right because a visible point lies less than 90 degrees from the
        // centre.
        const double cosC = std::sqrt(1.0 - sinC * sinC);
        azimuthalInverse(proj, x, y, rho, sinC, cosC, earth);
        break;
    }
    case MPJ_EQUIDISTANT_CYLINDRICAL: {
        earth->longitude = fNormalizeAngle(lon0 + x / (R_KM * cylinderScale(proj)));
        const double lat = y / R_KM;
        // Above or below the poles the longitude is already stored but the latitude stays 0, so
        // callers must look at the flag.
        if (std::fabs(lat) > HALF_PI)
            earth->flags |= MPJ_POS_INVALID;
        else
            earth->latitude = lat;
        break;
    }
    case MPJ_GNOMONIC: {
        const double rho = std::sqrt(x * x + y * y);
        if (rho <= 0.0) {
            setCentre(proj, earth);
            break;
        }
        const double c = std::atan(rho / R_KM);
        azimuthalInverse(proj, x, y, rho, std::sin(c), std::cos(c), earth);
        break;
    }
    case MPJ_LAMBERT_CONFORMAL: lambertInverse(proj, map, earth); break;
    }
    return MPJ_OK;
}

} // namespace ovda
} // namespace ozk
