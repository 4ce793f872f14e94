#pragma once

// Utility layer of the product-file library.
//
// Conventions for every header of this library:
//  - Headers live in include/ozk/ovda/ and are included as <ozk/ovda/NAME.h>.
//  - The C-style free utility functions (fixed strings, time records, binary
//    angles, data-value conversion, signal processor, projections, region
//    pinning, header geometry) are declared in namespace ozk::ovda under their
//    type-prefixed names (fRadianFromBin2, iuser_to_data, mpj_..., phdr_...).
//  - Utility headers are named after their source unit and topic:
//      ovda_utils.h            fixed strings and ymds time records
//      halvek_angles.h         binary angles
//      halvek_data_convert.h   data-value conversion and rain compression
//      halvek_dsp.h            signal-processor utilities
//      halvek_projections.h    ellipsoids and map projections
//      parameters.h            ozk::Parameters (header only, namespace ozk)
//  - Product classes: ovda_header.h (ozk::ovda::Header), ovda_tables.h
//    (product-type and data-type tables), ovda_keys.h (STP_/STV_ keys),
//    ovda_product.h (ozk::ovda::Product and its store).

#include <sys/time.h>

#include <cstdint>

namespace ozk {
namespace ovda {

// Date and time record of product headers, 12 bytes, host byte order.
struct ymds_time {
    std::uint32_t seconds; // seconds since midnight
    std::uint16_t flags;   // bits 0-9 milliseconds, 0x400 DST, 0x800 UTC
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t day;
};
static_assert(sizeof(ymds_time) == 12, "ymds_time is 12 bytes");

constexpr std::uint16_t YMDS_FLAG_DST = 0x400;
constexpr std::uint16_t YMDS_FLAG_UTC = 0x800;
constexpr std::uint16_t YMDS_MS_MASK = 0x3FF;

// Blank-padded field of len bytes to a NUL-terminated string; dst holds
// len + 1 bytes. Returns dst; does nothing for a null pointer.
char* fstr2cstr(char* dst, const char* src, unsigned len);

// NUL-terminated string to a blank-padded field of len bytes (no NUL).
char* cstr2fstr(char* dst, const char* src, unsigned len);

// Time record to a POSIX time; minutes turn a local record into UTC.
int ymds2timeval(timeval* tv, const ymds_time* ymds, std::int16_t minutes);

// POSIX time (normalised) to a UTC time record.
int timeval2ymds(ymds_time* ymds, const timeval* tv);

} // namespace ovda
} // namespace ozk
