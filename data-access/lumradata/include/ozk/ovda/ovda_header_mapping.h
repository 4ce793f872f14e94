#pragma once

// Mapping between a raw product header and the property tree of section 0.
// Used by the product and its store; the keys are those of ovda_keys.h.

#include <boost/property_tree/ptree.hpp>

#include "ozk/ovda/ovda_header.h"

namespace ozk {
namespace ovda {

// Puts the header's properties into tree; other keys stay as they are.
// A "data.size" that would not fit 64 bits, or of negative dimensions, is 0.
void ovda_header2properties(boost::property_tree::ptree& tree, const Header& header);

// Writes the properties present in tree into the header.
void properties2ovda_header(Header& header, const boost::property_tree::ptree& tree);

// Byte count of an x * y * z grid of bits-bit elements, computed without
// overflow; 0 for negative dimensions or a size beyond 64 bits.
std::uint64_t gridByteCount(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t bits);

} // namespace ovda
} // namespace ozk
