/*
 * Completes a map region from whichever corners, centre and half extents are known, and converts
 * between its pixels and earth positions. applyRule derives one missing item per call, and
 * mpj_pin_region_int repeats it until nothing more follows, then computes the row count and
 * validates. The bit set known records which items hold values; it is passed by value, so callers
 * do not see it grow. Rescaling starts from the corners and centre of an earlier pin. The pixel
 * functions likewise need a pinned region.
 */
#include <ozk/ovda/map_region.h>

#include <cmath>

namespace ozk {
namespace ovda {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
// A quarter of a great circle in km on a sphere of 6371 km radius, 90 degrees of arc.
constexpr double QUARTER_CIRCUMFERENCE = 10007.543398010286;
constexpr double MAX_TM_OFFSET = 0.6283185307179586; // 36 degrees
constexpr double MIN_POLAR_LATITUDE = -2.356194490192345;
constexpr double MIN_PARALLEL = 0.0017453292519943296; // 0.1 degree
constexpr double MAX_PARALLEL = 1.5690509975429023;    // 89.9 degrees

bool has(std::uint32_t known, std::uint32_t bits)
{
    return (known & bits) == bits;
}
bool lacks(std::uint32_t known, std::uint32_t bit)
{
    return (known & bit) == 0;
}

double range(const mpj_earth_pos* from, const mpj_earth_pos* to)
{
    mpj_polar_pos polar;
    PolarFromEarth(from, to, &polar);
    return polar.range;
}

// The limits are twice the usual ranges, so a longitude of 350 degrees passes. NaN fails the
// comparisons and is rejected.
bool validEarthArgument(const mpj_earth_pos& pos)
{
    return pos.longitude >= -TWO_PI && pos.longitude <= TWO_PI && pos.latitude >= -PI && pos.latitude <= PI &&
        (pos.flags & MPJ_POS_INVALID) == 0;
}

bool validDistance(double km)
{
    return km > 0.0 && km <= MPJ_MAX_DISTANCE;
}

// The status can be dropped because mpj_pin_region_x and mpj_rescale_region check the type first.
// A place off the earth shows only in earth->flags.
void toEarth(const mpj_projection* proj, const mpj_map_pos& map, mpj_earth_pos* earth)
{
    mpj_map_to_earth(proj, &map, earth);
}

// Visibility is dropped, so a hidden point enters the region with whatever coordinates the
// projection gave it.
void toMap(const mpj_projection* proj, const mpj_earth_pos& earth, mpj_map_pos* map)
{
    std::uint8_t visible = 0;
    mpj_earth_to_map(proj, &earth, map, &visible);
}

// One probe of the search: moves along a map axis and measures the ground distance from the
// centre. trial keeps the probed position for the caller.
double searchRange(const mpj_projection* proj, const mpj_earth_pos* earthCentre, const mpj_map_pos* mapCentre,
                   int direction, double shift, mpj_map_pos* trial)
{
    FillShiftedPosition(trial, mapCentre, direction, shift);
    mpj_earth_pos earth;
    toEarth(proj, *trial, &earth);
    return range(earthCentre, &earth);
}

// Applies the first rule that can derive an unknown item and returns its
// bit, or 0 when none applies.
std::uint32_t applyRule(const mpj_projection* proj, mpj_region* g, std::uint32_t k)
{
    // The order decides which source wins when several could supply an item: plain map arithmetic
    // first, then projection to earth, with the search only where no simpler rule fits. A rule
    // fires only for a missing item, so known inputs are not overwritten. Here the centre is the
    // midpoint: centre x 100 and north-east x 150 give south-west x 50.
    if (lacks(k, MPJ_MAP_SW) && has(k, MPJ_MAP_CENTRE | MPJ_MAP_NE)) {
        g->map_sw = {2.0 * g->map_centre.x - g->map_ne.x, 2.0 * g->map_centre.y - g->map_ne.y};
        return MPJ_MAP_SW;
    }
    if (lacks(k, MPJ_MAP_CENTRE) && has(k, MPJ_MAP_SW | MPJ_MAP_NE)) {
        g->map_centre = {(g->map_sw.x + g->map_ne.x) / 2.0, (g->map_sw.y + g->map_ne.y) / 2.0};
        return MPJ_MAP_CENTRE;
    }
    if (lacks(k, MPJ_MAP_NE) && has(k, MPJ_MAP_SW | MPJ_MAP_CENTRE)) {
        g->map_ne = {2.0 * g->map_centre.x - g->map_sw.x, 2.0 * g->map_centre.y - g->map_sw.y};
        return MPJ_MAP_NE;
    }
    // East and north are the midpoints of the right and top edges, so each takes one coordinate
    // from the corner and one from the centre.
    if (lacks(k, MPJ_MAP_EAST) && has(k, MPJ_MAP_CENTRE | MPJ_MAP_NE)) {
        g->map_east = {g->map_ne.x, g->map_centre.y};
        return MPJ_MAP_EAST;
    }
    if (lacks(k, MPJ_MAP_NORTH) && has(k, MPJ_MAP_CENTRE | MPJ_MAP_NE)) {
        g->map_north = {g->map_centre.x, g->map_ne.y};
        return MPJ_MAP_NORTH;
    }
    if (lacks(k, MPJ_MAP_NE) && has(k, MPJ_MAP_EAST | MPJ_MAP_NORTH)) {
        g->map_ne = {g->map_east.x, g->map_north.y};
        return MPJ_MAP_NE;
    }
    if (lacks(k, MPJ_EARTH_SW) && has(k, MPJ_MAP_SW)) {
        toEarth(proj, g->map_sw, &g->earth_sw);
        return MPJ_EARTH_SW;
    }
    if (lacks(k, MPJ_EARTH_CENTRE) && has(k, MPJ_MAP_CENTRE)) {
        toEarth(proj, g->map_centre, &g->earth_centre);
        return MPJ_EARTH_CENTRE;
    }
    if (lacks(k, MPJ_EARTH_NE) && has(k, MPJ_MAP_NE)) {
        toEarth(proj, g->map_ne, &g->earth_ne);
        return MPJ_EARTH_NE;
    }
    if (lacks(k, MPJ_EARTH_EAST) && has(k, MPJ_MAP_EAST)) {
        toEarth(proj, g->map_east, &g->earth_east);
        return MPJ_EARTH_EAST;
    }
    if (lacks(k, MPJ_EARTH_NORTH) && has(k, MPJ_MAP_NORTH)) {
        toEarth(proj, g->map_north, &g->earth_north);
        return MPJ_EARTH_NORTH;
    }
    // The de and dn items are half extents, from the centre to the edge: earth_de over the ground,
    // map_de in map coordinates.
    if (lacks(k, MPJ_EARTH_DE) && has(k, MPJ_EARTH_EAST | MPJ_EARTH_CENTRE)) {
        g->earth_de = range(&g->earth_centre, &g->earth_east);
        return MPJ_EARTH_DE;
    }
    if (lacks(k, MPJ_MAP_DE) && has(k, MPJ_MAP_EAST | MPJ_MAP_CENTRE)) {
        g->map_de = g->map_east.x - g->map_centre.x;
        return MPJ_MAP_DE;
    }
    if (lacks(k, MPJ_MAP_EAST) && has(k, MPJ_MAP_CENTRE | MPJ_MAP_DE)) {
        g->map_east = {g->map_centre.x + g->map_de, g->map_centre.y};
        return MPJ_MAP_EAST;
    }
    // A ground distance along a map axis has no direct inverse here, so the position is searched
    // for numerically.
    if (lacks(k, MPJ_MAP_EAST) && has(k, MPJ_MAP_CENTRE | MPJ_EARTH_DE | MPJ_EARTH_CENTRE)) {
        mpjSearchForMap(proj, &g->earth_centre, &g->map_centre, g->earth_de, &g->map_east, MPJ_EAST);
        return MPJ_MAP_EAST;
    }
    if (lacks(k, MPJ_EARTH_DN) && has(k, MPJ_EARTH_NORTH | MPJ_EARTH_CENTRE)) {
        g->earth_dn = range(&g->earth_centre, &g->earth_north);
        return MPJ_EARTH_DN;
    }
    if (lacks(k, MPJ_MAP_DN) && has(k, MPJ_MAP_NORTH | MPJ_MAP_CENTRE)) {
        g->map_dn = g->map_north.y - g->map_centre.y;
        return MPJ_MAP_DN;
    }
    if (lacks(k, MPJ_MAP_NORTH) && has(k, MPJ_MAP_CENTRE | MPJ_MAP_DN)) {
        g->map_north = {g->map_centre.x, g->map_centre.y + g->map_dn};
        return MPJ_MAP_NORTH;
    }
    if (lacks(k, MPJ_MAP_NORTH) && has(k, MPJ_MAP_CENTRE | MPJ_EARTH_DN | MPJ_EARTH_CENTRE)) {
        mpjSearchForMap(proj, &g->earth_centre, &g->map_centre, g->earth_dn, &g->map_north, MPJ_NORTH);
        return MPJ_MAP_NORTH;
    }
    // Projects an earth position given as input. The next call starts again at the top, where the
    // new map point can feed the arithmetic rules.
    if (lacks(k, MPJ_MAP_SW) && has(k, MPJ_EARTH_SW)) {
        toMap(proj, g->earth_sw, &g->map_sw);
        return MPJ_MAP_SW;
    }
    if (lacks(k, MPJ_MAP_CENTRE) && has(k, MPJ_EARTH_CENTRE)) {
        toMap(proj, g->earth_centre, &g->map_centre);
        return MPJ_MAP_CENTRE;
    }
    if (lacks(k, MPJ_MAP_NE) && has(k, MPJ_EARTH_NE)) {
        toMap(proj, g->earth_ne, &g->map_ne);
        return MPJ_MAP_NE;
    }
    if (lacks(k, MPJ_MAP_CENTRE) && has(k, MPJ_MAP_SW | MPJ_MAP_DE | MPJ_MAP_DN)) {
        g->map_centre = {g->map_sw.x + g->map_de, g->map_sw.y + g->map_dn};
        return MPJ_MAP_CENTRE;
    }
    return 0;
}

bool mapCornersInOrder(const mpj_region* g)
{
    return g->map_sw.x < g->map_centre.x && g->map_sw.y < g->map_centre.y && g->map_centre.x < g->map_ne.x &&
        g->map_centre.y < g->map_ne.y;
}

// Keeping both parallels off the equator and on one side of it keeps n in LambertSupport away from
// zero. The negated test also rejects NaN.
bool parallelOnHemisphere(double parallel, bool north)
{
    const double size = std::fabs(parallel);
    if (!(size >= MIN_PARALLEL && size <= MAX_PARALLEL))
        return false;
    return north ? parallel > 0.0 : parallel < 0.0;
}

} // namespace

void FillShiftedPosition(mpj_map_pos* result, const mpj_map_pos* from, int direction, double distance)
{
    *result = *from;
    // A direction other than west, north or south counts as east.
    switch (direction) {
    case MPJ_WEST: result->x -= distance; break;
    case MPJ_NORTH: result->y += distance; break;
    case MPJ_SOUTH: result->y -= distance; break;
    default: result->x += distance; break;
    }
}

// Finds the map position whose ground distance from the centre equals distance, first by widening
// a bracket and then by bisection. It relies on the ground distance growing with the shift inside
// the bracket.
void mpjSearchForMap(const mpj_projection* proj, const mpj_earth_pos* earthCentre,
                     const mpj_map_pos* mapCentre, double distance, mpj_map_pos* result, int direction)
{
    mpj_map_pos trial;
    double step = 10.0;
    double r = searchRange(proj, earthCentre, mapCentre, direction, step, &trial);
    double previous = 0.0;
    // Widens until the range passes the target by a tenth or gains less than 1 km. At true scale
    // and distance 100 the steps run 10, 15, 22.5 and so on to 113.9, which ends the loop.
    while (r < 1.1 * distance && r >= previous + 1.0) {
        step *= 1.5;
        previous = r;
        r = searchRange(proj, earthCentre, mapCentre, direction, step, &trial);
    }
    // A shrinking range means the probe went past the farthest point, so the last step that still
    // gained is used.
    if (previous > r)
        step /= 1.5;

    double found = 0.0;
    double half = step / 2.0;
    // found is the largest shift known to stay within distance. The loop ends when half is too
    // small to change found, at the limit of double precision. *result is written only by a probe
    // that is within distance.
    for (;;) {
        const double mid = found + half;
        if (mid == found)
            break;
        if (searchRange(proj, earthCentre, mapCentre, direction, mid, &trial) <= distance) {
            found = mid;
            *result = trial;
        }
        half /= 2.0;
    }
}

// Checks only items marked in known; the others may hold anything. Map positions are not checked.
int mpj_validate_arguments(const mpj_region* region, std::uint32_t known)
{
    const struct {
        std::uint32_t bit;
        const mpj_earth_pos* pos;
    } positions[] = {{MPJ_EARTH_SW, &region->earth_sw},
                     {MPJ_EARTH_CENTRE, &region->earth_centre},
                     {MPJ_EARTH_NE, &region->earth_ne}};
    for (const auto& p : positions)
        if ((known & p.bit) && !validEarthArgument(*p.pos))
            return MPJ_BAD_ARGUMENT;
    const struct {
        std::uint32_t bit;
        double km;
    } distances[] = {{MPJ_EARTH_DE, region->earth_de},
                     {MPJ_MAP_DE, region->map_de},
                     {MPJ_EARTH_DN, region->earth_dn},
                     {MPJ_MAP_DN, region->map_dn}};
    for (const auto& d : distances)
        if ((known & d.bit) && !validDistance(d.km))
            return MPJ_BAD_ARGUMENT;
    return MPJ_OK;
}

// Needs a completed region, because it reads derived extents and corners. Types without a case
// below are judged by the four distances alone.
int mpj_validate_region(const mpj_projection* proj, const mpj_region* g)
{
    if (!validDistance(g->earth_de) || !validDistance(g->earth_dn) || !validDistance(g->map_de) ||
        !validDistance(g->map_dn))
        return MPJ_REGION_NOT_VALID;
    bool valid = true;
    switch (proj->type) {
    // A region reaching across the meridian opposite the centre wraps in x, which puts its corners
    // out of order.
    case MPJ_MERCATOR: valid = mapCornersInOrder(g); break;
    case MPJ_POLAR_STEREOGRAPHIC:
        valid = g->earth_sw.latitude >= MIN_POLAR_LATITUDE &&
            g->earth_centre.latitude >= MIN_POLAR_LATITUDE && g->earth_ne.latitude >= MIN_POLAR_LATITUDE;
        break;
    case MPJ_TRANSVERSE_MERCATOR_UTM:
    case MPJ_TRANSVERSE_MERCATOR:
        // The transverse Mercator series loses accuracy away from the central meridian, so the
        // region's centre must lie within 36 degrees of it.
        valid =
            std::fabs(fNormalizeAngle(g->earth_centre.longitude - proj->centre.longitude)) <= MAX_TM_OFFSET &&
            mapCornersInOrder(g);
        break;
    case MPJ_VERTICAL_PERSPECTIVE:
    case MPJ_GNOMONIC: valid = range(&proj->centre, &g->earth_centre) <= QUARTER_CIRCUMFERENCE; break;
    case MPJ_LAMBERT_CONFORMAL: {
        // A centre on the equator counts as northern and therefore needs two northern parallels.
        const bool north = proj->centre.latitude >= 0.0;
        valid = range(&proj->centre, &g->earth_centre) <= QUARTER_CIRCUMFERENCE &&
            parallelOnHemisphere(proj->standard_parallel_1, north) &&
            parallelOnHemisphere(proj->standard_parallel_2, north);
        break;
    }
    default: break;
    }
    return valid ? MPJ_OK : MPJ_REGION_NOT_VALID;
}

int mpj_pin_region_int(const mpj_projection* proj, mpj_region* region, std::uint32_t known)
{
    const int status = mpj_validate_arguments(region, known);
    if (status != MPJ_OK)
        return status;
    // Each pass adds a bit that was missing, so the loop must end.
    for (std::uint32_t bit = applyRule(proj, region, known); bit != 0; bit = applyRule(proj, region, known))
        known |= bit;
    if (!has(known, MPJ_REGION_COMPLETE))
        return MPJ_REGION_UNDETERMINED;
    const double width = region->map_ne.x - region->map_sw.x;
    if (width == 0.0)
        return MPJ_REGION_ZERO_WIDTH;
    // Gives both axes the same map distance per pixel: 200 km by 100 km with 400 columns yields
    // 200 rows. The result need not be whole.
    region->rows = (region->map_ne.y - region->map_sw.y) * region->columns / width;
    return mpj_validate_region(proj, region);
}

int mpj_pin_region_x(const mpj_projection* proj, mpj_region* region, std::uint32_t known)
{
    const int status = mpj_validate_projection(proj);
    if (status != MPJ_OK)
        return status;
    // The mask stops callers from claiming items outside MPJ_REGION_INPUTS. mpj_rescale_region
    // adds map bits after its own masking, so it calls mpj_pin_region_int directly.
    return mpj_pin_region_int(proj, region, known & MPJ_REGION_INPUTS);
}

int mpj_pin_region_xy(const mpj_projection* proj, mpj_region* region, std::uint32_t known)
{
    // Saved first because pinning overwrites rows with the count that fits the corners.
    const double rows = region->rows;
    const int status = mpj_pin_region_x(proj, region, known);
    // If the requested row count does not fit, centre and half width are kept and the height
    // changes. With 400 columns, 300 requested rows and 200 pinned, the ratio is 0.75.
    if (status == MPJ_OK && std::fabs(region->rows - rows) > 0.0001)
        return mpj_rescale_region(proj, region, MPJ_EARTH_CENTRE | MPJ_MAP_DE, rows / region->columns);
    return status;
}

// Changes the height-to-width ratio around a fixed point. The map centre and corners must already
// be filled, as they are read before anything is derived. The centre takes precedence over the
// south-west corner, and that over the north-east one.
int mpj_rescale_region(const mpj_projection* proj, mpj_region* region, std::uint32_t known, double ratio)
{
    const int status = mpj_validate_projection(proj);
    if (status != MPJ_OK)
        return status;
    known &= MPJ_REGION_INPUTS;
    const mpj_map_pos* reference;
    bool fromNe = false;
    if (known & MPJ_EARTH_CENTRE) {
        known |= MPJ_MAP_CENTRE;
        reference = &region->map_centre;
    } else if (known & MPJ_EARTH_SW) {
        known |= MPJ_MAP_SW;
        reference = &region->map_sw;
    } else if (known & MPJ_EARTH_NE) {
        known |= MPJ_MAP_NE;
        reference = &region->map_ne;
        fromNe = true;
    } else {
        return MPJ_NO_REFERENCE_POINT;
    }
    mpj_map_pos& sw = region->map_sw;
    mpj_map_pos& ne = region->map_ne;
    if (known & MPJ_MAP_DE) {
        if (!fromNe) {
            // With the centre at 0, the corner at x = 200 and a ratio of 0.75, the corner's y
            // becomes 150.
            ne.y = reference->y + (ne.x - reference->x) * ratio;
            known |= MPJ_MAP_NE;
        } else {
            // The fixed point is the north-east corner, so the opposite corner moves. Both
            // differences are negative, which keeps it below and to the left.
            sw.y = ne.y + (sw.x - ne.x) * ratio;
            known |= MPJ_MAP_SW;
        }
    } else if (known & MPJ_MAP_DN) {
        if (!fromNe) {
            // The height is kept and the width follows from it, so ratio must not be zero.
            ne.x = reference->x + (ne.y - reference->y) / ratio;
            known |= MPJ_MAP_NE;
        } else {
            sw.x = ne.x + (sw.y - ne.y) / ratio;
            known |= MPJ_MAP_SW;
        }
    }
    // Items whose bits are not set are derived afresh from the moved corner, replacing the values
    // of the earlier pin.
    return mpj_pin_region_int(proj, region, known);
}

// Stores the value only; the rest of the region stays as it was until it is pinned again with
// MPJ_EARTH_DE.
void mpj_set_earth_de(mpj_region* region, double km)
{
    region->earth_de = km;
}
void mpj_set_earth_dn(mpj_region* region, double km)
{
    region->earth_dn = km;
}

double mpj_get_earth_scale_e(const mpj_region* region)
{
    // earth_de spans half the width, hence the factor 2: 200 km over 400 columns is 1 km per
    // pixel. Fewer than one column gives 0 instead of a huge scale.
    return region->columns >= 1.0 ? 2.0 * region->earth_de / region->columns : 0.0;
}

double mpj_get_earth_scale_n(const mpj_region* region)
{
    return region->rows >= 1.0 ? 2.0 * region->earth_dn / region->rows : 0.0;
}

int mpj_pixel_to_earth(const mpj_projection* proj, const mpj_region* region, const mpj_map_pos* pixel,
                       mpj_earth_pos* earth)
{
    if (region->columns == 0.0)
        return MPJ_REGION_NO_PIXELS;
    // One scale serves both axes because rows were computed for square pixels. Pixel (0, 0) is the
    // south-west corner and y grows northwards.
    const double scale = (region->map_ne.x - region->map_sw.x) / region->columns;
    const mpj_map_pos map{pixel->x * scale + region->map_sw.x, pixel->y * scale + region->map_sw.y};
    return mpj_map_to_earth(proj, &map, earth);
}

int mpj_earth_to_pixel(const mpj_projection* proj, const mpj_region* region, const mpj_earth_pos* earth,
                       mpj_map_pos* pixel, std::uint8_t* visible)
{
    mpj_map_pos map;
    // A hidden point also returns MPJ_OK and gets a pixel, so callers have to test *visible.
    const int status = mpj_earth_to_map(proj, earth, &map, visible);
    if (status != MPJ_OK)
        return status;
    const double width = region->map_ne.x - region->map_sw.x;
    if (width == 0.0)
        return MPJ_REGION_ZERO_WIDTH;
    pixel->x = (map.x - region->map_sw.x) * region->columns / width;
    // Uses columns / width for y as well, matching mpj_pixel_to_earth. The result is not limited
    // to the region, so points outside give negative or oversized pixels.
    pixel->y = (map.y - region->map_sw.y) * region->columns / width;
    return MPJ_OK;
}

} // namespace ovda
} // namespace ozk
