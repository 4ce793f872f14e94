/*
 * Converts measured values to the 8-bit and 16-bit codes of product data and back. A numeric data
 * type is first mapped to a Kind, and encoding, decoding, step size and start value each switch on
 * that Kind, so a new one has to be handled in all four. Kinds that depend on radar settings or
 * display units read them from a data_convert record, which must be filled beforehand; a null
 * record selects fixed fallbacks. Rain counts go through a separate compression with a 4-bit
 * exponent and a 12-bit mantissa.
 */
#include "ozk/ovda/halvek_data_convert.h"

#include <cmath>
#include <cstring>

namespace ozk {
namespace ovda {

namespace {

constexpr double INCH_MM = 25.4;
constexpr double FOOT_M = 0.3048;
// Spreads a factor of 600 over 126 codes: a product of wavelength and value of 0.25 sits at code
// 129, and 600 times as much would be 255 before clamping.
constexpr double KDP_LOG_SCALE = 19.696949441558708; // 126 / ln 600
// Just above this the logarithm gives about 128.505, which rounds to 129, so code 128 is left for
// the band around zero.
constexpr double KDP_THRESHOLD = 0.2438;
constexpr double RAIN_CLAMP = 4294967296.0;             // 2^32
constexpr std::uint64_t RAIN_MAX_COUNT = 0xFFFFFFFFull; // coded 0xFFFF
// From here on the exponent would be 16, which no longer fits into four bits.
constexpr std::uint64_t RAIN_OVERFLOW = 0x8000000ull;   // 2^27: coded 0xFFFE

// One entry per conversion formula, shared by data types that are coded alike. None encodes to 1
// and decodes to 0.0.
enum class Kind {
    Db8,
    Db16,
    Vel8,
    Width8,
    Zdr8,
    Width16,
    RainRate16,
    Kdp8,
    Phi8,
    Vc8,
    Rho8,
    Rho16,
    Phi16,
    Ldr8,
    Raw8,
    Raw16,
    Float,
    Height8,
    Vil16,
    Shear8,
    Signed1000,
    Rain16,
    Signed100,
    Direction16,
    Time16,
    Vir16,
    Albedo8,
    Albedo16,
    None
};

// A type without a case, such as 6 or 34, gives None and is not an error.
Kind kindOf(std::int32_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 7:
    case 61:
    case 63:
    case 65:
    case 71:
    case 73: return Kind::Db8;
    case 8:
    case 9:
    case 10:
    case 12:
    case 15:
    case 21:
    case 22:
    case 26:
    case 28:
    case 58:
    case 59:
    case 62:
    case 64:
    case 66:
    case 72:
    case 74: return Kind::Db16;
    case 3: return Kind::Vel8;
    case 4: return Kind::Width8;
    case 5:
    case 57: return Kind::Zdr8;
    case 11: return Kind::Width16;
    case 13: return Kind::RainRate16;
    case 14: return Kind::Kdp8;
    case 16:
    case 50:
    case 52: return Kind::Phi8;
    case 17: return Kind::Vc8;
    case 18:
    case 19:
    case 46:
    case 48: return Kind::Rho8;
    case 20:
    case 23:
    case 47:
    case 49: return Kind::Rho16;
    case 24:
    case 51:
    case 53: return Kind::Phi16;
    case 25:
    case 27: return Kind::Ldr8;
    case 29:
    case 38:
    case 39:
    case 55: return Kind::Raw8;
    case 30:
    case 54:
    case 56: return Kind::Raw16;
    case 31: return Kind::Float;
    case 32: return Kind::Height8;
    case 33:
    case 69:
    case 70: return Kind::Vil16;
    case 35: return Kind::Shear8;
    case 36:
    case 40: return Kind::Signed1000;
    case 37: return Kind::Rain16;
    case 41:
    case 42: return Kind::Signed100;
    case 43:
    case 44: return Kind::Direction16;
    case 45: return Kind::Time16;
    case 60: return Kind::Vir16;
    case 67: return Kind::Albedo8;
    case 68: return Kind::Albedo16;
    default: return Kind::None;
    }
}

// A null record counts as having no flags, which leaves the unit factors at 1.0.
std::uint32_t flagsOf(const data_convert* record)
{
    return record ? record->flags : 0u;
}

// floor(v + 0.5) of v clamped to [lo, hi], kept in 16 bits.
std::uint16_t codeFrom(double v, double lo, double hi)
{
    // Must come first: NaN passes both clamps, as its comparisons are false, and converting it to
    // an integer is undefined.
    if (std::isnan(v))
        return NAN_DATA_CODE;
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    // Going through a signed integer gives negative results their two's complement bits: -5
    // becomes 65531, which fdata_to_user reads back as -5.
    const auto n = static_cast<std::int64_t>(std::floor(v + 0.5));
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(n) & 0xFFFFu);
}

// Rain compression of a count of up to 2^32.
std::uint16_t rainCompress(std::uint64_t count)
{
    // Tested before the overflow limit, which would otherwise turn this reserved count into
    // 0xFFFE.
    if (count == RAIN_MAX_COUNT)
        return 0xFFFF;
    if (count >= RAIN_OVERFLOW)
        return 0xFFFE;
    // Small counts are stored exactly, with an exponent of zero.
    if (count < 4096)
        return static_cast<std::uint16_t>(count);
    // Finds the index of the highest set bit, at least 12 here, so the exponent is at least 1. For
    // 10000 the index is 13, the exponent 2 and the shift 1: 5000 without its leading bit is
    // 0x388, giving 0x2388. The lowest bit is dropped, so 10001 gets the same code.
    int top = 0;
    for (std::uint64_t c = count; c > 1; c >>= 1)
        ++top;
    const int e = top - 11;
    return static_cast<std::uint16_t>((e << 12) | ((count >> (e - 1)) & 0xFFF));
}

// Clamps v to [0, 2^32], rounds half up (adding extra) and compresses.
std::uint16_t rainCode(double v, std::uint64_t extra, double hi)
{
    if (std::isnan(v))
        return NAN_DATA_CODE;
    if (v < 0.0)
        v = 0.0;
    if (v > hi)
        v = hi;
    return rainCompress(static_cast<std::uint64_t>(std::floor(v + 0.5)) + extra);
}

// fmod keeps the sign of x, so negative remainders are moved up by one period: -30 with a period
// of 180 becomes 150.
double periodic(double x, double period)
{
    double r = std::fmod(x, period);
    if (r < 0.0)
        r += period;
    return r;
}

// Logarithmic on both sides of zero: products of 0.25 and -0.25 give 129 and 127. Clamping keeps
// the positive side at or below 254 and the negative side at or above 1. Without a record the
// result is 128, which decodes to zero.
std::uint16_t encodeKdp(double x, const data_convert* record)
{
    if (record == nullptr)
        return 128;
    const double d = record->wavelength * x;
    if (d > KDP_THRESHOLD)
        return codeFrom(129.0 + std::log(4.0 * d) * KDP_LOG_SCALE, 128.0, 254.0);
    if (d < -KDP_THRESHOLD)
        return codeFrom(127.0 - std::log(-4.0 * d) * KDP_LOG_SCALE, 1.0, 128.0);
    return 128;
}

// Inverse of encodeKdp. With a record wavelength of 5, code 129 gives 0.25 / 5 = 0.05 and code 127
// gives -0.05. The check for a zero wavelength avoids a division by zero.
double decodeKdp(std::uint16_t c, const data_convert* record)
{
    if (record == nullptr || record->wavelength == 0.0)
        return 0.0;
    if (c >= 129)
        return 0.25 * std::pow(600.0, (c - 129) / 126.0) / record->wavelength;
    if (c == 128)
        return 0.0;
    return -0.25 * std::pow(600.0, (127 - c) / 126.0) / record->wavelength;
}

// Millimetres per user unit: encoding multiplies by it and decoding divides by it.
double inchFactor(const data_convert* record)
{
    return (flagsOf(record) & DATA_CONVERT_INCHES) ? INCH_MM : 1.0;
}

double feetFactor(const data_convert* record)
{
    return (flagsOf(record) & DATA_CONVERT_FEET) ? FOOT_M : 1.0;
}

} // namespace

// PRF times a quarter of the wavelength, which is given in hundredths of a centimetre: 1000 and
// 530 give 13.25 m/s. Modes 1 to 3 extend this by 2, 3 or 4, so mode 1 gives 26.5; other modes
// leave it alone. A half mode of 2 halves the result.
double fNyquistVelocity(std::int32_t prf, std::uint16_t prf_mode, std::int32_t wavelength,
                        std::uint16_t half_mode)
{
    double v = static_cast<double>(prf) * wavelength / 40000.0;
    if (prf_mode >= 1 && prf_mode <= 3)
        v *= prf_mode + 1;
    if (half_mode == 2)
        v /= 2.0;
    return v;
}

// The same base value as the velocity, but the PRF mode does not extend it.
double fNyquistWidth(std::int32_t prf, std::int32_t wavelength, std::uint16_t half_mode)
{
    double v = static_cast<double>(prf) * wavelength / 40000.0;
    if (half_mode == 2)
        v /= 2.0;
    return v;
}

// Solves fNyquistVelocity for the PRF, so the mode factors are inverted: 26.5 in mode 1 at
// wavelength 530 gives 2000 / 2 = 1000. The wavelength must not be zero.
double fPrfFromNyquistVelocity(std::uint16_t prf_mode, std::int32_t wavelength, std::uint16_t half_mode,
                               double nyquist)
{
    double prf = 40000.0 * nyquist / wavelength;
    if (prf_mode >= 1 && prf_mode <= 3)
        prf /= prf_mode + 1;
    if (half_mode == 2)
        prf *= 2.0;
    return prf;
}

void enum_convert_copy(enum_convert* dst, const enum_convert* src, int count)
{
    if (count <= 0)
        return;
    // Byte 2 of the first entry marks a filled table. A null or unmarked source gets the default
    // table below instead.
    if (src != nullptr && src[0].bytes[2] != 0) {
        std::memcpy(dst, src, sizeof(enum_convert) * static_cast<std::size_t>(count));
        return;
    }
    dst[0].bytes[0] = 0;
    dst[0].bytes[1] = 0;
    dst[0].bytes[2] = 8;
    // Sets only the first byte of the remaining entries; their other bytes keep what dst held,
    // which is zero when called from FillDataConvertClasses.
    for (int i = 1; i < count; ++i)
        dst[i].bytes[0] = 0xFF;
}

void FillDataConvertClasses(data_convert* record, std::int32_t prf, std::uint16_t prf_mode,
                            std::int32_t wavelength, std::uint16_t half_mode, std::uint32_t flags,
                            const enum_convert* classes)
{
    // Clears the record before classes is read, so classes must not point into this same record.
    std::memset(record, 0, sizeof(*record));
    record->nyquist_velocity = fNyquistVelocity(prf, prf_mode, wavelength, half_mode);
    record->nyquist_width = fNyquistWidth(prf, wavelength, half_mode);
    // Stored in centimetres, the unit the Kdp8 formulas use: 530 becomes 5.3.
    record->wavelength = wavelength / 100.0;
    record->flags = flags;
    enum_convert_copy(record->classes, classes, DATA_CONVERT_CLASS_COUNT);
}

void FillDataConvert(data_convert* record, std::int32_t prf, std::uint16_t prf_mode, std::int32_t wavelength,
                     std::uint16_t half_mode, std::uint32_t flags)
{
    // The null table makes enum_convert_copy write its default classes.
    FillDataConvertClasses(record, prf, prf_mode, wavelength, half_mode, flags, nullptr);
}

// Scales to a code, rounds half up and clamps to the Kind's range. Many kinds stop at 1 and at 254
// or 65534, which leaves the outermost codes out of the ordinary range. NaN is caught before the
// switch, so it gives NAN_DATA_CODE for every data type.
std::uint16_t iuser_to_data(double x, std::int32_t data_type, const data_convert* record)
{
    if (std::isnan(x))
        return NAN_DATA_CODE;
    switch (kindOf(data_type)) {
    // Half-unit steps from -32: 20 gives 104, and anything below -32 ends at 0.
    case Kind::Db8: return codeFrom(2.0 * (x + 32.0), 0.0, 254.0);
    case Kind::Db16: return codeFrom(32768.0 + 100.0 * x, 0.0, 65534.0);
    case Kind::Vel8:
        // A zero Nyquist velocity would divide by zero; 128 is the code for standstill.
        if (record == nullptr || record->nyquist_velocity == 0.0)
            return 128;
        return codeFrom(128.0 + 127.0 * x / record->nyquist_velocity, 1.0, 254.0);
    case Kind::Width8:
        if (record == nullptr || record->nyquist_width == 0.0)
            return 1;
        return codeFrom(256.0 * x / record->nyquist_width, 1.0, 254.0);
    case Kind::Zdr8: return codeFrom(128.0 + 16.0 * x, 1.0, 254.0);
    case Kind::Width16: return codeFrom(100.0 * x, 1.0, 65534.0);
    // The extra 1 puts a rate of zero at code 1, and fdata_to_user subtracts it again. A rate of
    // 1.0 without the inch flag makes 10001, coded 0x2388 and read back as 0.9999. The lower upper
    // limit keeps the sum within 2^32.
    case Kind::RainRate16: return rainCode(10000.0 * x * inchFactor(record), 1, 4294967295.0);
    case Kind::Kdp8: return encodeKdp(x, record);
    // Angles are folded into half a circle first: -30 becomes 150 and gets code 213.
    case Kind::Phi8: return codeFrom(1.0 + 254.0 * periodic(x, 180.0) / 180.0, 1.0, 254.0);
    case Kind::Vc8: return codeFrom(128.0 + 1.6933333333333334 * x, 1.0, 254.0);
    case Kind::Rho8: {
        // Codes the square, which makes the steps finer towards 1: 0.95 gives 228.3 and code 229,
        // read back as about 0.949.
        const double v = 253.0 * x * x;
        if (!(v < 253.0))
            return 254;
        return static_cast<std::uint16_t>(std::floor(v + 0.5) + 1.0);
    }
    case Kind::Rho16: {
        const std::uint16_t c = codeFrom(65533.0 * x, 0.0, 65533.0);
        // Shifted up by one after rounding, so the codes run from 1 to 65534 and fdata_to_user can
        // treat 0 apart.
        return static_cast<std::uint16_t>(c + 1);
    }
    case Kind::Phi16: return codeFrom(1.0 + 65534.0 * periodic(x, 360.0) / 360.0, 1.0, 65534.0);
    case Kind::Ldr8: return codeFrom(5.0 * (x + 45.2), 1.0, 254.0);
    case Kind::Raw8: return codeFrom(x, 1.0, 254.0);
    case Kind::Raw16: return codeFrom(x, 1.0, 65534.0);
    case Kind::Float: {
        const double rounded = std::floor(x + 0.5);
        return rainCode(rounded, 0, RAIN_CLAMP);
    }
    case Kind::Height8: return codeFrom(10.0 * (x + 0.1), 1.0, 253.0);
    case Kind::Vil16: return codeFrom(1000.0 * (x + 0.001), 1.0, 65534.0);
    case Kind::Shear8: return codeFrom(5.0 * (x + 25.6), 1.0, 254.0);
    case Kind::Signed1000: return codeFrom(1000.0 * x, -32767.0, 32767.0);
    // One inch makes a count of 25400, coded 0x38CE, and decodes to exactly 25400 again because
    // its two lowest bits are zero.
    case Kind::Rain16: return rainCode(1000.0 * x * inchFactor(record), 0, RAIN_CLAMP);
    case Kind::Signed100: return codeFrom(100.0 * x, -32767.0, 32767.0);
    case Kind::Direction16: {
        const std::uint16_t c = codeFrom(10.0 * x, 0.0, 3600.0);
        // A full circle and zero are the same direction: 359.96 rounds to 3600 and is stored as 0.
        return c == 3600 ? 0 : c;
    }
    case Kind::Time16: return codeFrom(32768.0 + 60.0 * x, 1.0, 65534.0);
    case Kind::Vir16: return codeFrom(32768.0 + 100.0 * x * feetFactor(record), 0.0, 65534.0);
    case Kind::Albedo8: return codeFrom(1.0 + 2.53 * x, 1.0, 254.0);
    case Kind::Albedo16: return codeFrom(1.0 + 655.33 * x, 1.0, 65534.0);
    case Kind::None: break;
    }
    return 1;
}

// Applies the formula to whatever code it gets: apart from the guarded zeros, reserved codes are
// not singled out, so the caller has to filter them first.
double fdata_to_user(std::uint16_t c, std::int32_t data_type, const data_convert* record)
{
    // The same 16 bits read as a signed number, for the Signed1000 and Signed100 kinds.
    const double signedCode = static_cast<std::int16_t>(c);
    switch (kindOf(data_type)) {
    case Kind::Db8: return c / 2.0 - 32.0;
    case Kind::Db16: return (c - 32768.0) / 100.0;
    case Kind::Vel8: return record ? (c - 128.0) * record->nyquist_velocity / 127.0 : 0.0;
    case Kind::Width8: return record ? c * record->nyquist_width / 256.0 : 0.0;
    case Kind::Zdr8: return (c - 128.0) / 16.0;
    case Kind::Width16: return c / 100.0;
    case Kind::RainRate16:
        return (static_cast<double>(rain_file_to_long(c)) - 1.0) / 10000.0 / inchFactor(record);
    case Kind::Kdp8: return decodeKdp(c, record);
    case Kind::Phi8: return 180.0 * (c - 1.0) / 254.0;
    case Kind::Vc8: return (c - 128.0) * 0.5905511811023622;
    // Code 0 would put a negative number under the root and give NaN.
    case Kind::Rho8: return c == 0 ? 0.0 : std::sqrt((c - 1.0) / 253.0);
    case Kind::Rho16: return c == 0 ? 0.0 : (c - 1.0) / 65533.0;
    case Kind::Phi16: return 360.0 * (c - 1.0) / 65534.0;
    case Kind::Ldr8: return c / 5.0 - 45.2;
    case Kind::Raw8:
    case Kind::Raw16: return c;
    case Kind::Float: return rain_file_to_long(c) / 1000.0;
    case Kind::Height8: {
        const double km = c / 10.0 - 0.1;
        return (flagsOf(record) & DATA_CONVERT_FEET) ? km / FOOT_M : km;
    }
    case Kind::Vil16: return (c - 1.0) / 1000.0;
    case Kind::Shear8: return c / 5.0 - 25.6;
    case Kind::Signed1000: return signedCode / 1000.0;
    case Kind::Rain16: return rain_file_to_long(c) / 1000.0 / inchFactor(record);
    case Kind::Signed100: return signedCode / 100.0;
    case Kind::Direction16: return c / 10.0;
    case Kind::Time16: return (c - 32768.0) / 60.0;
    case Kind::Vir16: return (c - 32768.0) / 100.0 * feetFactor(record);
    case Kind::Albedo8: return c == 0 ? 0.0 : 100.0 * (c - 1.0) / 253.0;
    case Kind::Albedo16: return c == 0 ? 0.0 : 100.0 * (c - 1.0) / 65533.0;
    case Kind::None: break;
    }
    return 0.0;
}

// User units per code step. For linear kinds this is the slope of fdata_to_user, such as 1 / 16 =
// 0.0625 for Zdr8. Kdp8, Rho8 and RainRate16 are not linear, so their constant cannot reproduce
// single decoded values.
double fDataScalePerBit(std::int32_t data_type, const data_convert* record)
{
    switch (kindOf(data_type)) {
    case Kind::Db8: return 0.5;
    case Kind::Db16:
    case Kind::Width16:
    case Kind::Signed100: return 0.01;
    case Kind::Vel8: return record ? record->nyquist_velocity / 127.0 : 1.0;
    case Kind::Width8: return record ? record->nyquist_width / 256.0 : 1.0;
    case Kind::Zdr8: return 0.0625;
    case Kind::RainRate16:
    case Kind::Float: return 0.000244140625;
    case Kind::Kdp8: return 0.072811999417504;
    case Kind::Phi8: return 0.7086614173228346;
    case Kind::Vc8: return 0.5905511811023622;
    case Kind::Rho8: return 0.00278391;
    case Kind::Rho16: return 1.525948758640685e-05;
    case Kind::Phi16: return 0.005493331705679495;
    case Kind::Ldr8:
    case Kind::Shear8: return 0.2;
    case Kind::Raw8:
    case Kind::Raw16:
    case Kind::Rain16: return 1.0;
    case Kind::Height8:
    case Kind::Direction16: return 0.1;
    case Kind::Vil16:
    case Kind::Signed1000: return 0.001;
    case Kind::Time16: return 0.016666666666666666;
    case Kind::Vir16: return 0.01 * feetFactor(record);
    case Kind::Albedo8: return 0.3952569169960474;
    case Kind::Albedo16: return 0.0015259487586406848;
    case Kind::None: break;
    }
    return 1.0;
}

// For offset-coded kinds this is the linear formula at code 0, such as (0 - 128) / 16 = -8 for
// Zdr8. Signed100 starts at the lowest signed code instead, -32768 / 100.
double fDataStartValue(std::int32_t data_type, const data_convert* record)
{
    switch (kindOf(data_type)) {
    case Kind::Db8: return -32.0;
    case Kind::Db16:
    case Kind::Signed100: return -327.68;
    // The factor is -128 / 127, the position of code 0 relative to the Nyquist velocity.
    case Kind::Vel8: return record ? -1.0078740157480315 * record->nyquist_velocity : 1.0;
    case Kind::Zdr8: return -8.0;
    case Kind::RainRate16: return -0.0001;
    case Kind::Kdp8:
        if (record == nullptr || record->wavelength == 0.0)
            return -150.0;
        // -150 is -0.25 * 600, the product that decodeKdp assigns to code 1.
        return -150.0 / record->wavelength;
    case Kind::Phi8: return -0.7086614173228346;
    case Kind::Vc8: return -75.59055118110236;
    case Kind::Rho16: return -1.525948758640685e-05;
    case Kind::Phi16: return -0.005493331705679495;
    case Kind::Ldr8: return -45.2;
    case Kind::Height8: return -0.1;
    // The Kind alone does not decide here: type 70 starts at zero, unlike types 33 and 69 that
    // share its formula. Signed1000 likewise tells type 36 from 40.
    case Kind::Vil16: return data_type == 70 ? 0.0 : -0.001;
    case Kind::Shear8: return -25.6;
    case Kind::Signed1000: return data_type == 36 ? -32.768 : 0.0;
    case Kind::Time16: return -546.1333333333333;
    case Kind::Vir16: return -327.68 * feetFactor(record);
    case Kind::Albedo8: return -0.3952569169960474;
    case Kind::Albedo16: return -0.0015259487586406848;
    case Kind::Width8:
    case Kind::Width16:
    case Kind::Rho8:
    case Kind::Raw8:
    case Kind::Raw16:
    case Kind::Float:
    case Kind::Rain16:
    case Kind::Direction16:
    case Kind::None: break;
    }
    return 0.0;
}

// Lossy from 8192 upwards, where fewer bits are kept than the count has. dst needs room for n
// codes; n of zero or less writes nothing.
void rain_long_to_file(const std::uint32_t* src, std::int32_t n, std::uint16_t* dst)
{
    for (std::int32_t i = 0; i < n; ++i)
        dst[i] = rainCompress(src[i]);
}

std::uint32_t rain_file_to_long(std::uint16_t code)
{
    // Taken out first, because the general formula would turn this code into 0x1FFF << 14.
    if (code == 0xFFFF)
        return 0xFFFFFFFFu;
    const unsigned exponent = code >> 12;
    if (exponent == 0)
        return code;
    // Puts back the leading bit that the compression drops: 0x2388 becomes 0x1388 << 1 = 10000.
    // The overflow code 0xFFFE comes back as 134184960, so the real size of such counts is lost.
    return ((code & 0xFFFu) | 0x1000u) << (exponent - 1);
}

} // namespace ovda
} // namespace ozk
