#pragma once

// Conversion between physical values and the 8-bit or 16-bit codes of each
// data type, and the rain compression of 32-bit counts into 16-bit codes.
//
// A value that is not a number encodes to NAN_DATA_CODE for every data type.
// Rain counts are handled in 64 bits, so the clamp to 2^32 gives the top
// compressed code 0xFFFE rather than wrapping to 0.

#include <cstdint>

namespace ozk {
namespace ovda {

// Code of a NaN value for every data type.
constexpr std::uint16_t NAN_DATA_CODE = 0;

// Flag bits of data_convert::flags.
constexpr std::uint32_t DATA_CONVERT_INCHES = 0x1000; // rain kinds in inches
constexpr std::uint32_t DATA_CONVERT_FEET = 0x2000;   // heights in feet

constexpr int DATA_CONVERT_CLASS_COUNT = 6;

struct enum_convert {
    std::uint8_t bytes[4];
};

struct data_convert {
    double nyquist_velocity; // m/s
    double nyquist_width;    // m/s
    double wavelength;       // cm
    std::uint32_t flags;
    enum_convert classes[DATA_CONVERT_CLASS_COUNT];
};

double fNyquistVelocity(std::int32_t prf, std::uint16_t prf_mode, std::int32_t wavelength,
                        std::uint16_t half_mode);
double fNyquistWidth(std::int32_t prf, std::int32_t wavelength, std::uint16_t half_mode);
double fPrfFromNyquistVelocity(std::uint16_t prf_mode, std::int32_t wavelength, std::uint16_t half_mode,
                               double nyquist);

void FillDataConvertClasses(data_convert* record, std::int32_t prf, std::uint16_t prf_mode,
                            std::int32_t wavelength, std::uint16_t half_mode, std::uint32_t flags,
                            const enum_convert* classes);
void FillDataConvert(data_convert* record, std::int32_t prf, std::uint16_t prf_mode, std::int32_t wavelength,
                     std::uint16_t half_mode, std::uint32_t flags);
void enum_convert_copy(enum_convert* dst, const enum_convert* src, int count);

// Physical value to code; record may be null.
std::uint16_t iuser_to_data(double value, std::int32_t data_type, const data_convert* record);
// Code to physical value; record may be null.
double fdata_to_user(std::uint16_t code, std::int32_t data_type, const data_convert* record);
double fDataScalePerBit(std::int32_t data_type, const data_convert* record);
double fDataStartValue(std::int32_t data_type, const data_convert* record);

void rain_long_to_file(const std::uint32_t* src, std::int32_t n, std::uint16_t* dst);
std::uint32_t rain_file_to_long(std::uint16_t code);

} // namespace ovda
} // namespace ozk
