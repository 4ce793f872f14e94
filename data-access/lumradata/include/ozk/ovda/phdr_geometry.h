#pragma once

// Geometry of a product from its raw header bytes: projection, region,
// reach from the centre and radar position. Header pointers address at
// least the 640 bytes every header holds.

#include <ozk/ovda/halvek_projections.h>
#include <ozk/ovda/map_region.h>

#include <cstdint>

namespace ozk {
namespace ovda {

// Geometry class 1-8 of a product type (used only by these functions).
int iProductGeometry(int productType);
// 1 for the classes 1, 3 and 5.
int lProductIsGeoRef(int productType);
// 0 for VVP, WIND and VAD.
int lProductHasPixSize(int productType);

// Reach of the image east of its centre in km; productSpecific points at
// the product-specific area (header byte 176).
double fMaxRangeFromArgs(int productType, std::int32_t xSize, std::int32_t xScale, std::int32_t ySize,
                         std::int32_t yScale, const void* productSpecific);
// pcf points at the product configuration (header byte 12).
double fMaxRangeFromPCF(const void* pcf);
double fMaxNorthFromPCF(const void* pcf);

// Fills proj and region from the header and pins the region. counts, when
// not null, holds the columns and rows to use instead of the header's.
int phdr_pin_region(mpj_projection* proj, mpj_region* region, const void* header, const std::int32_t* counts);

// Radar position of the product.
int RadPosFromPheader(const void* header, mpj_earth_pos* radar);

// Writes the projection, earth model, region centre and grid scales.
void phdr_from_proj_region(void* header, const mpj_projection* proj, const mpj_region* region);

// Writes the radar position (null: the middle of the image).
int phdr_from_radpos(void* header, int productType, const mpj_projection* proj, const mpj_region* region,
                     const mpj_earth_pos* radar);

} // namespace ovda
} // namespace ozk
