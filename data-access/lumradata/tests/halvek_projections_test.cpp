/*
 * Checks the ellipsoid table, spherical triangle helpers and nine map projections, forward and
 * inverse. Small helpers build a projection from degrees and run one conversion while checking its
 * status. Expected values come from closed forms on the sphere, 3D vector geometry, a separate
 * Transverse Mercator series and worked reference points, so an error shared by a forward and
 * inverse pair can still show up. Round trips then cover the inverse direction in both
 * hemispheres, and the last tests cover poles, hidden points, failed convergence and other edge
 * cases.
 */
#include <ozk/ovda/halvek_projections.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ozk::ovda;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;
// Kilometres, the unit of map coordinates and polar ranges. It equals the radius of the sphere row
// in the ellipsoid table.
constexpr double R = 6371.0;

// Takes angles in degrees and stores radians; the radius stays in kilometres. Leaving out the
// radius passes 0, which the ellipsoidal projections treat as a request for WGS84, so a test that
// wants a sphere there has to pass R itself.
mpj_projection makeProjection(std::uint8_t type, double latDeg, double lonDeg, double radiusKm = 0.0,
                              double invFlattening = 0.0, double sp1Deg = 0.0, double sp2Deg = 0.0)
{
    mpj_projection p{};
    p.type = type;
    p.centre.latitude = latDeg * DEG;
    p.centre.longitude = lonDeg * DEG;
    p.standard_parallel_1 = sp1Deg * DEG;
    p.standard_parallel_2 = sp2Deg * DEG;
    p.equatorial_radius = radiusKm;
    p.inverse_flattening = invFlattening;
    return p;
}

mpj_earth_pos earthDeg(double latDeg, double lonDeg)
{
    return {latDeg * DEG, lonDeg * DEG, 0};
}

// The visibility byte starts at 7, a value that is neither 0 nor 1, so a caller can tell if the
// library wrote it. EXPECT is used because ASSERT needs a function returning void; after a failed
// status the zeroed or partly written position is still returned.
mpj_map_pos forward(const mpj_projection& p, const mpj_earth_pos& e, std::uint8_t* visible = nullptr)
{
    mpj_map_pos m{};
    std::uint8_t v = 7;
    EXPECT_EQ(MPJ_OK, mpj_earth_to_map(&p, &e, &m, &v));
    if (visible)
        *visible = v;
    return m;
}

mpj_earth_pos inverse(const mpj_projection& p, const mpj_map_pos& m)
{
    mpj_earth_pos e{};
    EXPECT_EQ(MPJ_OK, mpj_map_to_earth(&p, &m, &e));
    return e;
}

struct Vec3 {
    double x, y, z;
};
double dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Earth-centred axes: x points to latitude 0, longitude 0, and z to the north pole. A dot product
// of two such vectors is the cosine of the arc between them.
Vec3 unitVector(double lat, double lon)
{
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// Local east and north unit vectors at the projection centre.
void tangentFrame(const mpj_projection& p, Vec3* up, Vec3* east, Vec3* north)
{
    const double lat = p.centre.latitude, lon = p.centre.longitude;
    *up = unitVector(lat, lon);
    *east = {-std::sin(lon), std::cos(lon), 0.0};
    *north = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
}

// Transverse Mercator by the Krueger series in the third flattening, an
// independent formulation of the grid coordinates (metres, origin on the
// equator at the central meridian).
void kruegerTransverseMercator(double a, double invf, double k0, double lat, double dlon, double* east,
                               double* north)
{
    const double f = 1.0 / invf;
    const double n = f / (2.0 - f);
    const double n2 = n * n, n3 = n2 * n;
    // Rectifying radius: the meridian arc from equator to pole is A * PI / 2.
    const double A = a / (1.0 + n) * (1.0 + n2 / 4.0 + n2 * n2 / 64.0);
    const double alpha[3] = {n / 2.0 - 2.0 * n2 / 3.0 + 5.0 * n3 / 16.0, 13.0 * n2 / 48.0 - 3.0 * n3 / 5.0,
                             61.0 * n3 / 240.0};
    // This equals the first eccentricity, so t on the next line is the tangent of the conformal
    // latitude. The conformal sphere is then projected exactly by xi and eta, and the alpha terms
    // correct that result for the ellipsoid.
    const double c = 2.0 * std::sqrt(n) / (1.0 + n);
    const double t = std::sinh(std::atanh(std::sin(lat)) - c * std::atanh(c * std::sin(lat)));
    const double xi = std::atan(t / std::cos(dlon));
    const double eta = std::atanh(std::sin(dlon) / std::sqrt(1.0 + t * t));
    // The sums start from the uncorrected xi and eta, and each term must use those unchanged
    // values, so the running totals need variables of their own.
    double e = eta, nn = xi;
    for (int j = 1; j <= 3; ++j) {
        e += alpha[j - 1] * std::cos(2 * j * xi) * std::sinh(2 * j * eta);
        nn += alpha[j - 1] * std::sin(2 * j * xi) * std::cosh(2 * j * eta);
    }
    *east = k0 * A * e;
    *north = k0 * A * nn;
}

} // namespace

TEST(Ellipsoids, TableLookups)
{
    // Names match in full and with case: "wgs84" and the shortened "WGS8" both give -1.
    EXPECT_EQ(4, iGetEllipseByName("WGS84"));
    EXPECT_EQ(0, iGetEllipseByName("sphere"));
    EXPECT_EQ(-1, iGetEllipseByName("wgs84"));
    EXPECT_EQ(-1, iGetEllipseByName("WGS8"));

    struct Row {
        int index;
        const char* name;
        double radius;
        double invf;
    };
    // Indices outside the table, here 7 and -1, fall back to the sphere in row 0.
    const Row rows[] = {{0, "sphere", 6371.0, 0.0},
                        {1, "bessel", 6377.397155, 299.1528128},
                        {2, "GRS80", 6378.137, 298.257222101},
                        {3, "intl", 6378.388, 297.0},
                        {4, "WGS84", 6378.137, 298.257223563},
                        {7, "sphere", 6371.0, 0.0},
                        {-1, "sphere", 6371.0, 0.0}};
    for (const Row& row : rows) {
        // Seven bytes hold the longest name, "sphere", with its terminator. The flattening starts
        // at -1 so that a 0 for the sphere proves the call wrote it.
        char name[7] = {};
        double invf = -1.0;
        EXPECT_DOUBLE_EQ(row.radius, fGetEllipseByIndex(name, &invf, row.index)) << row.index;
        EXPECT_STREQ(row.name, name);
        EXPECT_DOUBLE_EQ(row.invf, invf);
    }
}

TEST(Ellipsoids, GeodeOfProjection)
{
    struct Case {
        double radiusKm, invf;
        double a, expectedInvf;
    };
    // Radii go in as kilometres and come out as metres. An unusable radius discards the given
    // flattening too: 6500 with 250 yields the full WGS84 pair, not a mix. A good radius with a
    // bad flattening keeps the radius and becomes a sphere.
    const Case cases[] = {
        {0.0, 0.0, 6378137.0, 298.257223563},      // radius out of range: WGS84
        {6500.0, 250.0, 6378137.0, 298.257223563}, // likewise above 6400
        {6371.0, 0.0, 6371000.0, 0.0},             // sphere
        {6371.0, 150.0, 6371000.0, 0.0},           // implausible flattening dropped
        {6377.397155, 299.1528128, 6377397.155, 299.1528128},
    };
    for (const Case& c : cases) {
        const mpj_projection p = makeProjection(MPJ_TRANSVERSE_MERCATOR, 0, 0, c.radiusKm, c.invf);
        double a, b, e, invf;
        mpj_get_geode_info(&a, &b, &e, &invf, &p);
        EXPECT_DOUBLE_EQ(c.a, a) << c.radiusKm;
        EXPECT_DOUBLE_EQ(c.expectedInvf, invf);
        const double f = c.expectedInvf > 0 ? 1.0 / c.expectedInvf : 0.0;
        // Both derived values follow from the flattening: b = (1 - f) * a and e = sqrt(2f - f *
        // f). For a sphere f is 0, which gives b = a and e = 0.
        EXPECT_DOUBLE_EQ((1.0 - f) * a, b);
        EXPECT_NEAR(std::sqrt(2 * f - f * f), e, 1e-15);
    }
}

TEST(Ellipsoids, ValidationAndAngleWrap)
{
    // Types 0 to 8 are known. For the rest the two directions fail differently: the forward call
    // leaves the map position and visibility byte untouched, while the inverse call clears the
    // latitude and flags it was given.
    for (int type = 0; type < 12; ++type) {
        const mpj_projection p = makeProjection(static_cast<std::uint8_t>(type), 10, 20);
        EXPECT_EQ(type < 9 ? MPJ_OK : MPJ_UNKNOWN_PROJECTION, mpj_validate_projection(&p));
        if (type >= 9) {
            mpj_map_pos m{1.5, 2.5};
            std::uint8_t visible = 9;
            const mpj_earth_pos e = earthDeg(1, 2);
            EXPECT_EQ(MPJ_UNKNOWN_PROJECTION, mpj_earth_to_map(&p, &e, &m, &visible));
            EXPECT_EQ(1.5, m.x);
            EXPECT_EQ(9, visible);
            mpj_earth_pos out{1, 1, 1};
            EXPECT_EQ(MPJ_UNKNOWN_PROJECTION, mpj_map_to_earth(&p, &m, &out));
            EXPECT_EQ(0.0, out.latitude);
            EXPECT_EQ(0u, out.flags);
        }
    }
    EXPECT_DOUBLE_EQ(-PI / 2, fNormalizeAngle(1.5 * PI));
    EXPECT_DOUBLE_EQ(PI / 2, fNormalizeAngle(-1.5 * PI));
    EXPECT_DOUBLE_EQ(PI, fNormalizeAngle(PI));
    // 3.5 PI loses a single 2 PI and stays at 1.5 PI, outside the usual range. Callers have to
    // pass angles at most one turn away.
    EXPECT_DOUBLE_EQ(1.5 * PI, fNormalizeAngle(3.5 * PI)); // one wrap only
}

TEST(SphericalTriangle, PolarAndEarthPositions)
{
    double a, B, C;
    // Right angle at the pole of an octant: all sides and angles 90 degrees.
    TriangleSphereSas(PI / 2, PI / 2, PI / 2, &a, &B, &C);
    EXPECT_NEAR(PI / 2, a, 1e-15);
    EXPECT_NEAR(PI / 2, B, 1e-15);
    EXPECT_NEAR(PI / 2, C, 1e-15);
    // With an included angle of 0 the triangle collapses onto one arc, and the third side is the
    // difference, 0.5 - 0.3 = 0.2. The angle opposite the shorter side is 0 and the one opposite
    // the longer side is PI. Equal sides leave no direction at all, and both angles are then set
    // to PI / 2.
    TriangleSphereSas(0.3, 0.5, 0.0, &a, &B, &C);
    EXPECT_NEAR(0.2, a, 1e-12);
    EXPECT_EQ(0.0, B);
    EXPECT_EQ(PI, C);
    TriangleSphereSas(0.5, 0.3, 0.0, &a, &B, &C);
    EXPECT_EQ(PI, B);
    EXPECT_EQ(0.0, C);
    TriangleSphereSas(0.4, 0.4, 0.0, &a, &B, &C);
    EXPECT_EQ(PI / 2, B);
    EXPECT_EQ(PI / 2, C);

    const mpj_earth_pos centre = earthDeg(50, 10);
    mpj_polar_pos polar;
    PolarFromEarth(&centre, &centre, &polar);
    EXPECT_NEAR(0.0, polar.range, 1e-3);
    const mpj_earth_pos west = earthDeg(50, 9);
    PolarFromEarth(&centre, &west, &polar);
    // The tolerance is wide because the great circle to a point on the same parallel does not
    // start due west. One degree of longitude at latitude 50 turns it by about 0.5 * sin(50) =
    // 0.38 degrees, or 0.0067 radians.
    EXPECT_NEAR(1.5 * PI, polar.azimuth, 0.01);
    EXPECT_NEAR(R *
                    std::acos(std::sin(50 * DEG) * std::sin(50 * DEG) +
                              std::cos(50 * DEG) * std::cos(50 * DEG) * std::cos(DEG)),
                polar.range, 1e-9);

    // Polar positions to the earth and back, each quadrant and a negative range.
    const mpj_earth_pos centres[] = {earthDeg(60, 25), earthDeg(-35, -70), earthDeg(0, 179)};
    for (const mpj_earth_pos& c : centres) {
        for (double azDeg : {0.0, 45.0, 135.0, 200.0, 300.0}) {
            const mpj_polar_pos in{250.0, azDeg * DEG};
            mpj_earth_pos p{};
            EarthFromPolar(&c, &in, &p);
            EXPECT_EQ(0u, p.flags);
            mpj_polar_pos back;
            PolarFromEarth(&c, &p, &back);
            EXPECT_NEAR(250.0, back.range, 1e-7);
            EXPECT_NEAR(in.azimuth, back.azimuth, 1e-9) << azDeg;
        }
        // A negative range means the opposite direction: -100 km at 30 degrees is 100 km at 210
        // degrees.
        const mpj_polar_pos negative{-100.0, 30 * DEG};
        mpj_earth_pos p{};
        EarthFromPolar(&c, &negative, &p);
        PolarFromEarth(&c, &p, &polar);
        EXPECT_NEAR(100.0, polar.range, 1e-7);
        EXPECT_NEAR(210 * DEG, polar.azimuth, 1e-9);
    }
    mpj_earth_pos flagged = earthDeg(1, 2);
    flagged.flags = 1;
    // A range of 0 returns the centre's latitude exactly, and the centre's flags are carried over
    // to the result.
    const mpj_polar_pos zero{0.0, 1.0};
    mpj_earth_pos p{};
    EarthFromPolar(&flagged, &zero, &p);
    EXPECT_EQ(flagged.latitude, p.latitude);
    EXPECT_EQ(1u, p.flags);
}

// Forward projection of every type against closed forms on the sphere
// (3D geometry for the azimuthal perspective projections).
TEST(Projections, ForwardOnTheSphere)
{
    const double tol = 1e-9;
    Vec3 up, east, north;
    const mpj_earth_pos points[] = {earthDeg(52, 13), earthDeg(47.5, 8.2), earthDeg(-20, -40),
                                    earthDeg(-60, 100)};

    for (const mpj_earth_pos& pt : points) {
        const double lat = pt.latitude, lon = pt.longitude;
        // The centre follows the signs of the point, giving centres in both hemispheres. The last
        // point, at -60, 100, lies 90 degrees of longitude from its centre but still only about 64
        // degrees of arc away, so it stays visible.
        const double lat0 = lat > 0 ? 50 * DEG : -30 * DEG, lon0 = lon > 0 ? 10 * DEG : -45 * DEG;
        const double dl = lon - lon0;
        const double latDeg = lat0 / DEG, lonDeg = lon0 / DEG;
        SCOPED_TRACE(std::to_string(lat / DEG) + "," + std::to_string(lon / DEG));

        // Azimuthal equidistant: distance along the great circle.
        mpj_projection p = makeProjection(MPJ_AZIMUTHAL_EQUIDISTANT, latDeg, lonDeg);
        const double cosc = std::sin(lat0) * std::sin(lat) + std::cos(lat0) * std::cos(lat) * std::cos(dl);
        const double c = std::acos(cosc);
        // ex and ny are the point's east and north parts in the tangent frame, and their length is
        // sin(c). Dividing by sin(c) leaves a direction, which R * c stretches to the arc length.
        const double ex = std::cos(lat) * std::sin(dl);
        const double ny = std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(dl);
        mpj_map_pos m = forward(p, pt);
        EXPECT_NEAR(R * c / std::sin(c) * ex, m.x, tol);
        EXPECT_NEAR(R * c / std::sin(c) * ny, m.y, tol);

        // Mercator scaled at the centre latitude.
        p = makeProjection(MPJ_MERCATOR, latDeg, lonDeg);
        m = forward(p, pt);
        EXPECT_NEAR(R * std::cos(lat0) * dl, m.x, tol);
        EXPECT_NEAR(R * std::cos(lat0) * std::asinh(std::tan(lat)), m.y, tol);

        // North polar stereographic about the pole.
        p = makeProjection(MPJ_POLAR_STEREOGRAPHIC, 90, lonDeg);
        m = forward(p, pt);
        // The radius is 0 at the north pole and grows without limit towards the south pole. y is
        // negative along the central meridian because that meridian runs down the map from the
        // pole.
        const double rho = 2 * R * std::cos(lat) / (1 + std::sin(lat));
        EXPECT_NEAR(rho * std::sin(dl), m.x, tol);
        EXPECT_NEAR(-rho * std::cos(dl), m.y, tol);

        // Transverse Mercator on a sphere (origin on the equator).
        for (std::uint8_t type : {MPJ_TRANSVERSE_MERCATOR_UTM, MPJ_TRANSVERSE_MERCATOR}) {
            const double k0 = type == MPJ_TRANSVERSE_MERCATOR_UTM ? 0.9996 : 1.0;
            // The series holds near the central meridian: 2.5 degrees off.
            const double dlt = 2.5 * DEG;
            // The centre longitude is moved so that the point always lies 2.5 degrees east of the
            // central meridian, whatever its own longitude.
            p = makeProjection(type, 0, (lon - dlt) / DEG, R, 0);
            m = forward(p, pt);
            const double B = std::cos(lat) * std::sin(dlt);
            EXPECT_NEAR(R * k0 * std::atanh(B), m.x, 1e-6);
            EXPECT_NEAR(R * k0 * std::atan2(std::tan(lat), std::cos(dlt)), m.y, 1e-6);
        }

        // Vertical perspective: ray from the viewpoint onto the tangent plane.
        const double P = 6.616700674933291;
        p = makeProjection(MPJ_VERTICAL_PERSPECTIVE, latDeg, lonDeg);
        tangentFrame(p, &up, &east, &north);
        const Vec3 u = unitVector(lat, lon);
        const double t = (P - 1) / (P - dot(u, up));
        std::uint8_t visible = 7;
        m = forward(p, pt, &visible);
        EXPECT_NEAR(R * t * dot(u, east), m.x, tol);
        EXPECT_NEAR(R * t * dot(u, north), m.y, tol);
        // The horizon lies where the line of sight touches the sphere, at a cosine of 1 / P =
        // 0.151, about 81 degrees of arc from the centre.
        EXPECT_EQ(dot(u, up) >= 1 / P ? 1 : 0, visible);

        // Equidistant cylindrical.
        p = makeProjection(MPJ_EQUIDISTANT_CYLINDRICAL, latDeg, lonDeg);
        m = forward(p, pt);
        EXPECT_NEAR(R * dl * std::cos(lat0), m.x, tol);
        EXPECT_NEAR(R * lat, m.y, tol);

        // Gnomonic: ray from the earth's centre onto the tangent plane.
        p = makeProjection(MPJ_GNOMONIC, latDeg, lonDeg);
        m = forward(p, pt, &visible);
        EXPECT_EQ(1, visible);
        EXPECT_NEAR(R * dot(u, east) / dot(u, up), m.x, tol);
        EXPECT_NEAR(R * dot(u, north) / dot(u, up), m.y, tol);

        // Lambert conformal conic on a sphere, both hemispheres' cones.
        const double s1 = lat0 > 0 ? 40 * DEG : -25 * DEG, s2 = lat0 > 0 ? 60 * DEG : -45 * DEG;
        p = makeProjection(MPJ_LAMBERT_CONFORMAL, latDeg, lonDeg, R, 0, s1 / DEG, s2 / DEG);
        const auto tq = [](double phi) { return std::tan(PI / 4 + phi / 2); };
        const double n = std::log(std::cos(s1) / std::cos(s2)) / std::log(tq(s2) / tq(s1));
        const double F = std::cos(s1) * std::pow(tq(s1), n) / n;
        const double rhoL = R * F / std::pow(tq(lat), n), rho0 = R * F / std::pow(tq(lat0), n);
        m = forward(p, pt);
        EXPECT_NEAR(rhoL * std::sin(n * dl), m.x, 1e-6);
        EXPECT_NEAR(rho0 - rhoL * std::cos(n * dl), m.y, 1e-6);
    }
}

TEST(Projections, EllipsoidalTextbookPoints)
{
    // Clarke 1866 examples worked by hand in the standard reference on map
    // projections (metres).
    const double clarkeA = 6378.2064, clarkeInvf = 294.9786982;
    mpj_projection p = makeProjection(MPJ_TRANSVERSE_MERCATOR_UTM, 0, -75, clarkeA, clarkeInvf);
    mpj_map_pos m = forward(p, earthDeg(40.5, -73.5));
    // The library returns kilometres and the reference is in metres. The result is measured from
    // the central meridian and the equator, with the 0.9996 scale applied but no false easting
    // added.
    EXPECT_NEAR(127106.5, m.x * 1000, 0.1);
    EXPECT_NEAR(4484124.4, m.y * 1000, 0.1);

    p = makeProjection(MPJ_LAMBERT_CONFORMAL, 23, -96, clarkeA, clarkeInvf, 33, 45);
    m = forward(p, earthDeg(35, -75));
    EXPECT_NEAR(1894410.9, m.x * 1000, 0.1);
    EXPECT_NEAR(1564649.5, m.y * 1000, 0.1);
    const mpj_earth_pos back = inverse(p, m);
    EXPECT_NEAR(35 * DEG, back.latitude, 1e-9);
    EXPECT_NEAR(-75 * DEG, back.longitude, 1e-9);
}

TEST(Projections, TransverseMercatorOnWgs84)
{
    const double a = 6378137.0, invf = 298.257223563;
    struct Case {
        std::uint8_t type;
        double k0, lonZero, lat, lon;
    };
    // The points lie on either side of their central meridians and of the equator, so easting and
    // northing are each checked with both signs; southern northings are negative, without an
    // offset.
    const Case cases[] = {
        {MPJ_TRANSVERSE_MERCATOR_UTM, 0.9996, 9, 48.137, 11.575},
        {MPJ_TRANSVERSE_MERCATOR_UTM, 0.9996, 21, -33.92, 18.42},
        {MPJ_TRANSVERSE_MERCATOR, 1.0, -123, 49.25, -123.1},
        {MPJ_TRANSVERSE_MERCATOR, 1.0, 147, -42.88, 147.33},
    };
    for (const Case& c : cases) {
        // Radius 0 selects WGS84.
        const mpj_projection p = makeProjection(c.type, 0, c.lonZero);
        const mpj_map_pos m = forward(p, earthDeg(c.lat, c.lon));
        double e, n;
        kruegerTransverseMercator(a, invf, c.k0, c.lat * DEG, (c.lon - c.lonZero) * DEG, &e, &n);
        EXPECT_NEAR(e, m.x * 1000, 0.005) << c.lat;
        EXPECT_NEAR(n, m.y * 1000, 0.005) << c.lat;
    }
    // On the central meridian x is 0 and y the scaled meridian arc.
    const mpj_projection utm = makeProjection(MPJ_TRANSVERSE_MERCATOR_UTM, 0, 9);
    const mpj_map_pos m = forward(utm, earthDeg(53, 9));
    EXPECT_NEAR(0.0, m.x, 1e-9);
    const double f = 1 / invf;
    // The second argument is the squared eccentricity, 2f - f * f, not the eccentricity itself.
    EXPECT_NEAR(0.9996 * fTransverseMercatorM(a, 2 * f - f * f, 53 * DEG), m.y * 1000, 1e-6);
}

TEST(Projections, RoundTripsBothHemispheres)
{
    struct Centre {
        double lat, lon;
    };
    const Centre centres[] = {{52, 13}, {-34, 151}, {0.5, -60}};
    for (int type = 0; type < 9; ++type) {
        for (const Centre& c : centres) {
            mpj_projection p = makeProjection(static_cast<std::uint8_t>(type), c.lat, c.lon);
            // The pole is the natural centre of this projection, and the Transverse Mercator types
            // take their origin on the equator, so the centre latitude is replaced while the
            // longitude is kept.
            if (type == MPJ_POLAR_STEREOGRAPHIC)
                p.centre.latitude = 90 * DEG;
            if (type == MPJ_TRANSVERSE_MERCATOR_UTM || type == MPJ_TRANSVERSE_MERCATOR)
                p.centre.latitude = 0;
            if (type == MPJ_LAMBERT_CONFORMAL) {
                // Parallels of 30 and 60 degrees take the sign of the centre latitude. Parallels
                // at opposite latitudes would make n = 0, which the cone formulas divide by.
                const double sign = c.lat < 0 ? -1 : 1;
                p.standard_parallel_1 = sign * 30 * DEG;
                p.standard_parallel_2 = sign * 60 * DEG;
                p.equatorial_radius = 6378.137;
                p.inverse_flattening = 298.257223563;
            }
            // One offset falls in each quadrant around the centre, and around latitude 0.5 they
            // also land on both sides of the equator.
            const double offsets[][2] = {{0.4, 0.7}, {-1.5, 2.5}, {2.2, -1.8}, {-0.3, -2.9}};
            for (const auto& o : offsets) {
                const double lat = c.lat + o[0], lon = c.lon + o[1];
                if (type == MPJ_POLAR_STEREOGRAPHIC && lat < -60)
                    continue;
                const mpj_earth_pos in = earthDeg(lat, lon);
                const mpj_map_pos m = forward(p, in);
                const mpj_earth_pos out = inverse(p, m);
                SCOPED_TRACE("type " + std::to_string(type) + " at " + std::to_string(lat) + "," +
                             std::to_string(lon));
                // 1e-7 radians is about 0.6 m on the ground.
                EXPECT_NEAR(in.latitude, out.latitude, 1e-7);
                EXPECT_NEAR(in.longitude, out.longitude, 1e-7);
                EXPECT_EQ(0u, out.flags);
            }
        }
    }
}

TEST(Projections, SouthernLambertBothWays)
{
    // A cone of the southern hemisphere has n < 0.
    const mpj_projection p =
        makeProjection(MPJ_LAMBERT_CONFORMAL, -40, 135, 6378.137, 298.257223563, -30, -50);
    double a, b, e, invf, n, F, rho0;
    mpj_get_geode_info(&a, &b, &e, &invf, &p);
    LambertSupport(&p, &n, &F, &rho0, a, e);
    // ASSERT ends the test here, since the checks below have no meaning for a northern cone.
    ASSERT_LT(n, 0.0);

    const mpj_earth_pos points[] = {earthDeg(-35, 140), earthDeg(-45, 128), earthDeg(-40, 135),
                                    earthDeg(-55, 150)};
    for (const mpj_earth_pos& pt : points) {
        const mpj_map_pos m = forward(p, pt);
        // East of the central meridian maps to positive x, and south to
        // negative y near the centre.
        if (pt.longitude > p.centre.longitude) {
            EXPECT_GT(m.x, 0.0);
        }
        if (pt.longitude < p.centre.longitude) {
            EXPECT_LT(m.x, 0.0);
        }
        const mpj_earth_pos back = inverse(p, m);
        EXPECT_NEAR(pt.latitude, back.latitude, 1e-7);
        EXPECT_NEAR(pt.longitude, back.longitude, 1e-7);
    }
    // Map points chosen on the map: 100 km east and 200 km south of the centre.
    const mpj_map_pos m{100.0, -200.0};
    const mpj_earth_pos e2 = inverse(p, m);
    EXPECT_GT(e2.longitude, p.centre.longitude);
    EXPECT_LT(e2.latitude, p.centre.latitude);
    const mpj_map_pos again = forward(p, e2);
    EXPECT_NEAR(100.0, again.x, 1e-4);
    EXPECT_NEAR(-200.0, again.y, 1e-4);
}

TEST(Projections, SpecialPoints)
{
    // Azimuthal equidistant: the origin and points within 3 m give the centre.
    mpj_projection p = makeProjection(MPJ_AZIMUTHAL_EQUIDISTANT, 0, 20);
    // The point 0.002, 0.002 is 2.8 m from the origin, just inside the limit. The comparison is
    // exact because the centre itself is returned, not a computed neighbour; the direction from
    // the origin would be undefined at 0.
    for (const mpj_map_pos& m : {mpj_map_pos{0, 0}, mpj_map_pos{0.002, 0.002}}) {
        const mpj_earth_pos e = inverse(p, m);
        EXPECT_EQ(p.centre.latitude, e.latitude);
        EXPECT_EQ(p.centre.longitude, e.longitude);
    }
    // One degree of arc on the sphere is 6371 * PI / 180 = 111.195 km.
    mpj_earth_pos e = inverse(p, {0.0, 111.19});
    EXPECT_NEAR(1.0, e.latitude / DEG, 1e-4);
    EXPECT_NEAR(20.0, e.longitude / DEG, 1e-12);

    // Mercator near the pole scales with 0.1, not cos 89.
    p = makeProjection(MPJ_MERCATOR, 89, 0);
    mpj_map_pos m = forward(p, earthDeg(0, 10));
    EXPECT_NEAR(R * 0.1 * 10 * DEG, m.x, 1e-9);

    // Equidistant cylindrical beyond the pole: latitude 0, flagged.
    p = makeProjection(MPJ_EQUIDISTANT_CYLINDRICAL, 0, 0);
    // 11000 / 6371 = 1.727 radians, past PI / 2 = 1.571.
    e = inverse(p, {0.0, 11000.0});
    EXPECT_EQ(0.0, e.latitude);
    EXPECT_EQ(MPJ_POS_INVALID, e.flags & MPJ_POS_INVALID);

    // Vertical perspective: 90 degrees of arc away is hidden but computed;
    // a map point beyond the disc is off the earth.
    p = makeProjection(MPJ_VERTICAL_PERSPECTIVE, 0, 0);
    std::uint8_t visible = 9;
    m = forward(p, earthDeg(0, 90), &visible);
    EXPECT_EQ(0, visible);
    // At 90 degrees dot(u, up) is 0, so x = R * (P - 1) / P, about 5408 km. That is inside the
    // disc edge at about 5471 km: a hidden point can share map coordinates with a visible one, and
    // the visibility byte is what tells them apart.
    EXPECT_NEAR(R * (6.616700674933291 - 1) / 6.616700674933291, m.x, 1e-9);
    e = inverse(p, {7000.0, 0.0});
    EXPECT_EQ(MPJ_POS_INVALID, e.flags);
    EXPECT_EQ(0.0, e.latitude);
    e = inverse(p, {0.0, 0.0});
    EXPECT_EQ(0u, e.flags);

    // Gnomonic: the far hemisphere is not visible.
    p = makeProjection(MPJ_GNOMONIC, 45, 0);
    // This point is about 175 degrees of arc from the centre. Its ray would meet the tangent plane
    // backwards, so the position is set to 0, 0, the same as the centre; check the visibility
    // before using it.
    m = forward(p, earthDeg(-50, 180), &visible);
    EXPECT_EQ(0, visible);
    EXPECT_EQ(0.0, m.x);
    EXPECT_EQ(0.0, m.y);

    // Polar stereographic origin: the pole.
    p = makeProjection(MPJ_POLAR_STEREOGRAPHIC, 60, 10);
    e = inverse(p, {0.0, 0.0});
    EXPECT_DOUBLE_EQ(PI / 2, e.latitude);
    EXPECT_DOUBLE_EQ(10 * DEG, e.longitude);
}

TEST(Projections, LambertConstants)
{
    // Equal standard parallels: n = sin of the parallel.
    mpj_projection p = makeProjection(MPJ_LAMBERT_CONFORMAL, 45, 0, 6371, 0, 45, 45.05);
    double n, F, rho0;
    LambertSupport(&p, &n, &F, &rho0, 6371000.0, 0.0);
    EXPECT_DOUBLE_EQ(std::sin(45 * DEG), n);
    // Tangent cone at the centre latitude: rho0 = R cot(lat).
    EXPECT_NEAR(6371000.0 / std::tan(45 * DEG), rho0, 1e-6);

    // A map point the cone cannot reach never converges: reported, not fatal.
    p = makeProjection(MPJ_LAMBERT_CONFORMAL, 45, 0, 6378.137, 298.257223563, 30, 60);
    testing::internal::CaptureStderr();
    // NaN fails each comparison, so the latitude iteration can never meet its tolerance and must
    // stop by itself. The status is still MPJ_OK; the message on stderr is the sign of trouble.
    const mpj_map_pos nanPoint{std::numeric_limits<double>::quiet_NaN(), 0.0};
    mpj_earth_pos e{};
    EXPECT_EQ(MPJ_OK, mpj_map_to_earth(&p, &nanPoint, &e));
    EXPECT_EQ("Lambert converge failed\n", testing::internal::GetCapturedStderr());
    // Reading the captured text also ends the capture, so a new one is needed to show that a point
    // which converges prints nothing.
    testing::internal::CaptureStderr();
    const mpj_map_pos fine{10.0, 10.0};
    EXPECT_EQ(MPJ_OK, mpj_map_to_earth(&p, &fine, &e));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(Projections, MeridianArc)
{
    // On a sphere the arc is a times the latitude.
    EXPECT_NEAR(6371000.0 * 0.7, fTransverseMercatorM(6371000.0, 0.0, 0.7), 1e-6);
    // WGS84 quarter meridian: 10001965.729 m.
    const double f = 1 / 298.257223563;
    EXPECT_NEAR(10001965.729, fTransverseMercatorM(6378137.0, 2 * f - f * f, PI / 2), 0.001);
}
