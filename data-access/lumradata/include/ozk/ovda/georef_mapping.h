#pragma once

// Geo-reference of a raw product header as property-tree keys ("gcs.",
// "projection.", "bbox.", "radar." and the grid sizes under "data.").
// Header::getGeoReference and Header::setGeoReference forward to these

#include <boost/property_tree/ptree.hpp>

namespace ozk {
namespace ovda {

// Plausible earth models, metres.
constexpr double MIN_EARTH_RAD = 6300000.0;
constexpr double MAX_EARTH_RAD = 6400000.0;
constexpr double MIN_INV_FLAT = 200.0;
constexpr double MAX_INV_FLAT = 400.0;
constexpr double SPH_EARTH_RAD = 6371000.0;

// Puts the geo-reference keys of the header bytes into tree and returns it.
// geometryClass is the product type's geometry class from the product-type
// table (classes 2, 3 and 4 report their grid sizes; 1, 2, 5 and 6 are
// geo-referenced). Never throws for bad header content; failures are
// reported on standard error. The buffer holds at least 640 bytes.
boost::property_tree::ptree& geoReferenceToTree(const void* header, int geometryClass,
                                                boost::property_tree::ptree& tree);

// Sets the header's earth model, projection, grid scales and radar position
// from tree. Throws the property tree's errors for missing or malformed
// required keys; what was stored before the throw stays stored.
void geoReferenceFromTree(void* header, const boost::property_tree::ptree& tree);

} // namespace ovda
} // namespace ozk
