/*
 * Checks the conversion between physical values and the integer codes stored for numbered data
 * kinds. Tables fix known codes, decoded values, steps and start values; loops then confirm that
 * encoding followed by decoding stays within half a step. Some kinds depend on a data_convert
 * record carrying the Nyquist velocity, wavelength and unit flags, so many checks run both with
 * testRecord() and with a null record. The remaining tests cover the packed rain format, the top
 * of its range, and NaN and infinite input.
 */
#include "ozk/ovda/halvek_data_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace ozk::ovda;

namespace {

// Record of a radar with a Nyquist velocity of 16 m/s, width 8 m/s and a
// wavelength of 5 cm.
data_convert testRecord(std::uint32_t flags = 0)
{
    // The wavelength is in hundredths of a centimetre, so 500 is 0.05 m, and the Nyquist velocity
    // is 1280 * 0.05 / 4 = 16 m/s.
    data_convert r;
    FillDataConvert(&r, 1280, 0, 500, 0, flags);
    return r;
}

// The base value is PRF times wavelength over four: 1000 * 0.0535 / 4 = 13.375. Modes 0 to 3
// multiply it by 1 to 4, mode 4 counts as mode 0, and a last argument of 2 halves the result.
TEST(DataConvert, NyquistAndPrf)
{
    EXPECT_DOUBLE_EQ(fNyquistVelocity(1000, 0, 535, 0), 13.375);
    EXPECT_DOUBLE_EQ(fNyquistVelocity(1000, 1, 535, 0), 26.75);
    EXPECT_DOUBLE_EQ(fNyquistVelocity(1000, 2, 535, 0), 40.125);
    EXPECT_DOUBLE_EQ(fNyquistVelocity(1000, 3, 535, 0), 53.5);
    EXPECT_DOUBLE_EQ(fNyquistVelocity(1000, 4, 535, 0), 13.375);
    EXPECT_DOUBLE_EQ(fNyquistVelocity(1000, 0, 535, 2), 6.6875);
    EXPECT_DOUBLE_EQ(fNyquistWidth(1000, 535, 0), 13.375);
    EXPECT_DOUBLE_EQ(fNyquistWidth(1000, 535, 2), 6.6875);
    EXPECT_DOUBLE_EQ(fPrfFromNyquistVelocity(0, 535, 0, 13.375), 1000.0);
    // The inverse must undo both the mode factor and the halving, so the eight combinations all
    // lead back to 1000.
    for (std::uint16_t mode = 0; mode <= 3; ++mode)
        for (std::uint16_t half : {0, 2})
            EXPECT_DOUBLE_EQ(
                fPrfFromNyquistVelocity(mode, 535, half, fNyquistVelocity(1000, mode, 535, half)), 1000.0);

    const data_convert r = testRecord(0x1000);
    EXPECT_DOUBLE_EQ(r.nyquist_velocity, 16.0);
    EXPECT_DOUBLE_EQ(r.nyquist_width, 16.0);
    EXPECT_DOUBLE_EQ(r.wavelength, 5.0);
    EXPECT_EQ(r.flags, 0x1000u);
}

TEST(DataConvert, EnumConvertDefaultsAndCopies)
{
    enum_convert dst[6];
    // Clearing first makes the 0xFF and 8 below proof that the defaults were written.
    std::memset(dst, 0, sizeof(dst));
    // A null table selects the defaults: 8 in the third byte of the first entry and 0xFF in the
    // first byte of the others.
    enum_convert_copy(dst, nullptr, 6);
    EXPECT_EQ(dst[0].bytes[0], 0);
    EXPECT_EQ(dst[0].bytes[1], 0);
    EXPECT_EQ(dst[0].bytes[2], 8);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(dst[i].bytes[0], 0xFF);
        EXPECT_EQ(dst[i].bytes[1], 0);
    }

    enum_convert table[6];
    // A third byte of 7 in the first entry is non-zero, which marks the table as filled in, so it
    // is copied byte for byte.
    std::memset(table, 7, sizeof(table));
    std::memset(dst, 0, sizeof(dst));
    enum_convert_copy(dst, table, 6);
    EXPECT_EQ(std::memcmp(dst, table, sizeof(dst)), 0);

    // That one byte decides for the whole table: the other entries still hold 7s, yet dst[1] ends
    // up with the default 0xFF.
    table[0].bytes[2] = 0; // third byte 0: the default again
    std::memset(dst, 0, sizeof(dst));
    enum_convert_copy(dst, table, 6);
    EXPECT_EQ(dst[0].bytes[2], 8);
    EXPECT_EQ(dst[1].bytes[0], 0xFF);

    data_convert r = testRecord();
    EXPECT_EQ(r.classes[0].bytes[2], 8);
    EXPECT_EQ(r.classes[5].bytes[0], 0xFF);
}

// One encoding check. withRecord says whether the shared record or a null pointer is passed, which
// changes the code for kinds scaled by the radar's settings.
struct EncodeCase {
    std::int32_t type;
    double value;
    std::uint16_t code;
    bool withRecord;
};

TEST(DataConvert, EncodeKnownValues)
{
    // Some codes worked out: kind 2 is (95 + 32) * 2 = 254; kind 9 is 32768 + 1000.4, rounded to
    // 33768; kind 3 with a record is 128 + 8 / 16 * 127 = 191.5, rounded to 192, and without one
    // it is the zero code 128. Kind 16 repeats after 180, so 190 encodes like 10: 10 * 254 / 180 +
    // 1 = 15.1, giving 15. Kind 19 is quadratic: 0.5 squared times 253 plus 1 is 64.25, giving 64.
    const EncodeCase cases[] = {
        // 8-bit dB kinds
        {2, -32.0, 0, false},
        {2, 95.0, 254, false},
        {2, -40.0, 0, false},
        {2, 200.0, 254, false},
        {1, 0.0, 64, false},
        {73, 10.25, 85, false},
        // 16-bit dB kinds
        {9, 0.0, 32768, false},
        {9, 10.004, 33768, false},
        {8, -400.0, 0, false},
        {12, 400.0, 65534, false},
        {10, -1.0, 32668, false},
        // 8-bit velocity
        {3, 8.0, 192, true},
        {3, 20.0, 254, true},
        {3, -20.0, 1, true},
        {3, 8.0, 128, false},
        {3, -5.0, 128, false},
        // 8-bit width
        {4, 8.0, 128, true},
        {4, 100.0, 254, true},
        {4, 0.0, 1, true},
        {4, 5.0, 1, false},
        // ZDR
        {5, 0.0, 128, false},
        {57, 1.0, 144, false},
        {5, -20.0, 1, false},
        {11, 3.0, 300, false},
        {11, 0.0, 1, false},
        // 16-bit R: 0 mm/h is code 1
        {13, 0.0, 1, false},
        {13, 0.4095, 4096, false},
        // KDP
        {14, 1.0, 128, false},
        {14, 0.0, 128, true},
        {14, 0.01, 128, true},
        {14, 1.0, static_cast<std::uint16_t>(std::floor(129 + std::log(20.0) * 19.696949441558708 + 0.5)),
         true},
        {14, -1.0, static_cast<std::uint16_t>(std::floor(127 - std::log(20.0) * 19.696949441558708 + 0.5)),
         true},
        {14, 1e6, 254, true},
        {14, -1e6, 1, true},
        // PhiDP 8 bit: periodic in 180 degrees
        {16, 10.0, 15, false},
        {16, 190.0, 15, false},
        {16, -10.0, 241, false},
        {16, 170.0, 241, false},
        {50, 0.0, 1, false},
        {17, 0.0, 128, false},
        {17, 75.0, 255 - 1, false},
        {17, -100.0, 1, false},
        // Rho 8 bit
        {19, 1.0, 254, false},
        {19, 0.0, 1, false},
        {19, 0.5, 64, false},
        {18, -2.0, 254, false},
        // Rho 16 bit
        {20, 0.0, 1, false},
        {20, 1.0, 65534, false},
        {23, 2.0, 65534, false},
        {47, -1.0, 1, false},
        // PhiDP 16 bit
        {24, 0.0, 1, false},
        {24, 360.0, 1, false},
        {24, 180.0, 32768, false},
        {51, -180.0, 32768, false},
        // LDR
        {25, -45.2, 1, false},
        {27, 0.0, 226, false},
        // Flags, user, other, classes
        {29, 7.0, 7, false},
        {38, 0.0, 1, false},
        {39, 300.0, 254, false},
        {30, 1000.0, 1000, false},
        {56, 70000.0, 65534, false},
        // Height
        {32, 1.0, 11, false},
        {32, 100.0, 253, false},
        // VIL
        {33, 1.0, 1001, false},
        {69, 0.0, 1, false},
        {70, 100.0, 65534, false},
        // Shear
        {35, 0.0, 128, false},
        // Signed kinds
        {36, 0.0, 0, false},
        {36, -0.001, 65535, false},
        {36, 1.0, 1000, false},
        {40, -100.0, static_cast<std::uint16_t>(-32767), false},
        {41, 0.0, 0, false},
        {41, -0.01, 65535, false},
        {42, 400.0, 32767, false},
        // Direction and axis
        {43, 359.96, 0, false},
        {43, -5.0, 0, false},
        {44, 90.0, 900, false},
        // Time
        {45, 0.0, 32768, false},
        {45, 1.0, 32828, false},
        // VIR
        {60, 1.0, 32868, false},
        // Albedo
        {67, 100.0, 254, false},
        {67, 0.0, 1, false},
        {68, 100.0, 65534, false},
        // Unknown and unused kinds encode to 1
        {0, 10.0, 1, false},
        {6, 10.0, 1, false},
        {34, 10.0, 1, false},
        {75, 10.0, 1, false},
        {88, -10.0, 1, false},
        {200, 1.0, 1, false},
        {-3, 1.0, 1, false},
    };
    const data_convert r = testRecord();
    for (const auto& c : cases)
        EXPECT_EQ(iuser_to_data(c.value, c.type, c.withRecord ? &r : nullptr), c.code)
            << "type " << c.type << " value " << c.value;
}

// One decoding check, with withRecord used as in EncodeCase.
struct DecodeCase {
    std::int32_t type;
    std::uint16_t code;
    double value;
    bool withRecord;
};

TEST(DataConvert, DecodeKnownValues)
{
    // Code 192 of kind 3 decodes to 64 * 16 / 127 = 8.06 and not to the 8.0 that encodes to it,
    // since codes are a step apart. Kind 13 subtracts its offset of one, so code 0 gives -0.0001
    // and 4096 gives 0.4095. Kind 14 scales with the wavelength: 129 is 0.25 / 5 = 0.05. Kind 36
    // is signed, so 65535 means -1 step. Kinds 3, 4 and 14 decode to 0 without a record.
    const DecodeCase cases[] = {
        {2, 0, -32.0, false},
        {2, 254, 95.0, false},
        {9, 33768, 10.0, false},
        {8, 0, -327.68, false},
        {3, 192, 64.0 * 16.0 / 127.0, true},
        {3, 192, 0.0, false},
        {4, 128, 8.0, true},
        {4, 128, 0.0, false},
        {5, 144, 1.0, false},
        {11, 300, 3.0, false},
        {13, 1, 0.0, false},
        {13, 0, -0.0001, false},
        {13, 4096, 0.4095, false},
        {14, 128, 0.0, true},
        {14, 200, 0.0, false},
        {14, 129, 0.05, true},
        {14, 127, -0.05, true},
        {14, 255, 0.25 * 600.0 / 5.0, true},
        {16, 15, 180.0 * 14 / 254, false},
        {17, 128, 0.0, false},
        {19, 0, 0.0, false},
        {19, 1, 0.0, false},
        {19, 254, 1.0, false},
        {20, 0, 0.0, false},
        {20, 65534, 1.0, false},
        {24, 32768, 180.0, false},
        {25, 1, -45.0, false},
        {29, 7, 7.0, false},
        {30, 1000, 1000.0, false},
        {31, 5000, 5.0, false},
        {32, 11, 1.0, false},
        {33, 1001, 1.0, false},
        {35, 128, 0.0, false},
        {36, 65535, -0.001, false},
        {40, 1000, 1.0, false},
        {37, 0x2000, 8.192, false},
        {37, 0xFFFF, 4294967.295, false},
        {41, 65535, -0.01, false},
        {43, 900, 90.0, false},
        {45, 32828, 1.0, false},
        {60, 32868, 1.0, false},
        {67, 0, 0.0, false},
        {67, 254, 100.0, false},
        {68, 65534, 100.0, false},
        {68, 0, 0.0, false},
        {0, 5, 0.0, false},
        {34, 5, 0.0, false},
        {80, 5, 0.0, false},
        {999, 5, 0.0, false},
    };
    const data_convert r = testRecord();
    // The tolerance is absolute up to 1 and relative above it: for 4294967.295 it is about 0.004.
    for (const auto& c : cases)
        EXPECT_NEAR(fdata_to_user(c.code, c.type, c.withRecord ? &r : nullptr), c.value,
                    1e-9 * std::max(1.0, std::fabs(c.value)))
            << "type " << c.type << " code " << c.code;
}

TEST(DataConvert, StepAndStartOfEveryKind)
{
    struct Case {
        std::int32_t type;
        double step, start;
    };
    const data_convert r = testRecord();
    // These kinds take their scale from the record. Kind 3 starts at code 0, which lies 128 steps
    // of 16 / 127 below zero, and kind 14 starts at -150 / 5 = -30. The same kinds appear in the
    // next table with their values for a null record.
    const Case withRecord[] = {
        {3, 16.0 / 127.0, -1.0078740157480315 * 16.0},
        {4, 16.0 / 256.0, 0.0},
        {14, 0.072811999417504, -30.0},
    };
    for (const auto& c : withRecord) {
        EXPECT_DOUBLE_EQ(fDataScalePerBit(c.type, &r), c.step) << c.type;
        EXPECT_DOUBLE_EQ(fDataStartValue(c.type, &r), c.start) << c.type;
    }
    // For linear kinds a value is start + code * step. Kind 2 gives -32 + 254 * 0.5 = 95, and kind
    // 9 gives -327.68 + 33768 * 0.01 = 10, as in the decoding table.
    const Case cases[] = {
        {2, 0.5, -32.0},
        {9, 0.01, -327.68},
        {3, 1.0, 1.0},
        {4, 1.0, 0.0},
        {5, 0.0625, -8.0},
        {11, 0.01, 0.0},
        {13, 0.000244140625, -0.0001},
        {14, 0.072811999417504, -150.0},
        {16, 0.7086614173228346, -0.7086614173228346},
        {17, 0.5905511811023622, -75.59055118110236},
        {19, 0.00278391, 0.0},
        {20, 1.525948758640685e-05, -1.525948758640685e-05},
        {24, 0.005493331705679495, -0.005493331705679495},
        {25, 0.2, -45.2},
        {29, 1.0, 0.0},
        {30, 1.0, 0.0},
        {31, 0.000244140625, 0.0},
        {32, 0.1, -0.1},
        {33, 0.001, -0.001},
        {69, 0.001, -0.001},
        {70, 0.001, 0.0},
        {35, 0.2, -25.6},
        {36, 0.001, -32.768},
        {40, 0.001, 0.0},
        {37, 1.0, 0.0},
        {41, 0.01, -327.68},
        {43, 0.1, 0.0},
        {45, 0.016666666666666666, -546.1333333333333},
        {60, 0.01, -327.68},
        {67, 0.3952569169960474, -0.3952569169960474},
        {68, 0.0015259487586406848, -0.0015259487586406848},
        {0, 1.0, 0.0},
        {77, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(fDataScalePerBit(c.type, nullptr), c.step) << c.type;
        EXPECT_DOUBLE_EQ(fDataStartValue(c.type, nullptr), c.start) << c.type;
    }
}

// Linear kinds whose codes span their whole range: decoding the code of a
// value gives it back within half a step, and start + code * step agrees.
TEST(DataConvert, RoundTripWithinHalfAStep)
{
    struct Range {
        std::int32_t type;
        double lo, hi;
    };
    // The limits stay inside what the codes can hold, because a clamped value would miss by more
    // than half a step. Kind 3 stops at 15 below the Nyquist velocity of 16, and the periodic
    // kinds 16 and 24 keep off the ends where they wrap to the first code. A limit widened here
    // needs the same check.
    const Range ranges[] = {
        {2, -31.0, 94.0},    {9, -300.0, 300.0}, {3, -15.0, 15.0},    {4, 0.1, 15.0},     {5, -7.0, 7.0},
        {11, 0.02, 600.0},   {16, 1.0, 179.0},   {17, -74.0, 74.0},   {20, 0.001, 0.999}, {24, 1.0, 359.0},
        {25, -45.0, 5.0},    {29, 1.0, 254.0},   {30, 1.0, 60000.0},  {32, 0.0, 25.0},    {33, 0.0, 65.0},
        {35, -25.0, 25.0},   {36, -32.0, 32.0},  {41, -327.0, 327.0}, {43, 0.0, 359.9},   {45, -500.0, 500.0},
        {60, -300.0, 300.0}, {67, 0.0, 100.0},   {68, 0.0, 100.0},
    };
    const data_convert r = testRecord();
    for (const auto& range : ranges) {
        // Uses the same record as the conversions below; the step of kinds 3 and 4 depends on it.
        const double step = fDataScalePerBit(range.type, &r);
        // Takes 201 evenly spaced values, both ends included.
        for (int i = 0; i <= 200; ++i) {
            const double x = range.lo + (range.hi - range.lo) * i / 200.0;
            const std::uint16_t code = iuser_to_data(x, range.type, &r);
            const double back = fdata_to_user(code, range.type, &r);
            // The small extra term absorbs floating-point error for values that fall exactly
            // between two codes.
            EXPECT_LE(std::fabs(back - x), step / 2 + 1e-9)
                << "type " << range.type << " value " << x << " code " << code;
        }
    }
    // Rain rate keeps 12 significant bits: relative error below 2^-12.
    for (double x : {0.5, 1.0, 12.5, 100.0, 5000.0}) {
        const double back = fdata_to_user(iuser_to_data(x, 13, &r), 13, &r);
        // For 5000 this allows 5000 / 4096 + 0.0001, about 1.22. The fixed part matters for small
        // rates, where the resolution is one count of 0.0001.
        EXPECT_LE(std::fabs(back - x), x / 4096.0 + 1e-4) << x;
    }
}

TEST(DataConvert, InchAndFeetFlags)
{
    const data_convert inch = testRecord(DATA_CONVERT_INCHES);
    // With the inch flag the value is multiplied by 25.4 before encoding, so 1 has to match 25.4
    // encoded without a record. Kind 13 below does the same with 0.1 and 2.54.
    EXPECT_EQ(iuser_to_data(1.0, 37, &inch), iuser_to_data(25.4, 37, nullptr));
    // Decoding divides by 25.4 again. The wide tolerance is due to the packed code, which drops
    // low bits: 25.4 is 25400 counts, stored in steps of 8.
    EXPECT_NEAR(fdata_to_user(iuser_to_data(1.0, 37, &inch), 37, &inch), 1.0, 1e-3);
    EXPECT_EQ(iuser_to_data(0.1, 13, &inch), iuser_to_data(2.54, 13, nullptr));

    const data_convert feet = testRecord(DATA_CONVERT_FEET);
    // 10 feet are 3.048, so both sides encode 32768 + 304.8, rounded to 33073.
    EXPECT_EQ(iuser_to_data(10.0, 60, &feet), iuser_to_data(3.048, 60, nullptr));
    EXPECT_DOUBLE_EQ(fdata_to_user(32868, 60, &feet), 0.3048);
    EXPECT_DOUBLE_EQ(fDataScalePerBit(60, &feet), 0.01 * 0.3048);
    EXPECT_DOUBLE_EQ(fDataStartValue(60, &feet), -327.68 * 0.3048);
    EXPECT_DOUBLE_EQ(fdata_to_user(11, 32, &feet), 1.0 / 0.3048);
    EXPECT_EQ(iuser_to_data(1.0, 32, &feet), 11);
}

// Counts below 4096 are stored as they are. Above that, the top four bits are an exponent and the
// low twelve a mantissa with an implied leading one: 8192 becomes 0x2000, and so does 8193,
// because the step there is 2 and the remainder is dropped. From 2^27 on the code stays at 0xFFFE,
// except that 0xFFFFFFFF has 0xFFFF to itself as a marker.
TEST(DataConvert, RainCompression)
{
    struct Case {
        std::uint32_t count;
        std::uint16_t code;
    };
    const Case cases[] = {
        {0, 0},
        {4095, 4095},
        {4096, 0x1000},
        {8191, 0x1FFF},
        {8192, 0x2000},
        {8193, 0x2000},
        {0x7FF8000, 0xFFFE},
        {0x7FFC000, 0xFFFF},
        {0x7FFFFFF, 0xFFFF},
        {0x8000000, 0xFFFE},
        {0xFFFFFFFE, 0xFFFE},
        {0xFFFFFFFF, 0xFFFF},
    };
    std::vector<std::uint32_t> src;
    for (const auto& c : cases)
        src.push_back(c.count);
    // A fill value that is not among the expected codes, so a slot left unwritten fails the
    // comparison.
    std::vector<std::uint16_t> dst(src.size(), 0xABCD);
    rain_long_to_file(src.data(), static_cast<std::int32_t>(src.size()), dst.data());
    for (std::size_t i = 0; i < src.size(); ++i)
        EXPECT_EQ(dst[i], cases[i].code) << cases[i].count;

    std::uint16_t untouched = 7;
    // A count of zero or below must write nothing; the marker 7 shows that the output was left
    // alone.
    rain_long_to_file(src.data(), 0, &untouched);
    rain_long_to_file(src.data(), -4, &untouched);
    EXPECT_EQ(untouched, 7);

    EXPECT_EQ(rain_file_to_long(0x2000), 8192u);
    EXPECT_EQ(rain_file_to_long(0x1000), 4096u);
    EXPECT_EQ(rain_file_to_long(4095), 4095u);
    // The exponent 15 shifts by 14: (0x1000 + 0xFFE) << 14 = 0x7FF8000. By the same rule 0xFFFF
    // would give 0x7FFC000, but it expands to 0xFFFFFFFF instead, so counts from 0x7FFC000 up to
    // 2^27 - 1 do not come back.
    EXPECT_EQ(rain_file_to_long(0xFFFE), 0x7FF8000u);
    EXPECT_EQ(rain_file_to_long(0xFFFF), 0xFFFFFFFFu);
    // Every code but the collision at 0xFFFF expands to a count that
    // compresses back to it.
    for (std::uint32_t code = 0; code < 0xFFFF; ++code) {
        std::uint32_t count = rain_file_to_long(static_cast<std::uint16_t>(code));
        std::uint16_t again = 0;
        rain_long_to_file(&count, 1, &again);
        // Fatal, so a broken format stops at the first wrong code instead of reporting thousands.
        ASSERT_EQ(again, code);
    }
}

TEST(DataConvert, RainCodesAtTheTopOfTheirRange)
{
    // The largest values clamp to 2^32 (rain) or 2^32 - 1 plus one (rain
    // rate); both must give the top code, not wrap to the threshold code 0.
    EXPECT_EQ(iuser_to_data(1e12, 37, nullptr), 0xFFFE);
    // Kind 37 counts thousandths: 4294967.296 * 1000 is exactly 2^32, one more than 32 bits hold.
    // Cut down to 32 bits it would be 0.
    EXPECT_EQ(iuser_to_data(4294967.296, 37, nullptr), 0xFFFE);
    EXPECT_EQ(iuser_to_data(1e12, 13, nullptr), 0xFFFE);
    // Kind 13 counts ten-thousandths and adds one: 4294967295 + 1 is again 2^32, so the overflow
    // comes from the offset here.
    EXPECT_EQ(iuser_to_data(429496.7295, 13, nullptr), 0xFFFE);
    EXPECT_EQ(iuser_to_data(1e30, 31, nullptr), 0xFFFE);
    EXPECT_EQ(iuser_to_data(std::numeric_limits<double>::infinity(), 37, nullptr), 0xFFFE);
    // The collision of the counts below 2^27 with 0xFFFFFFFF is kept.
    EXPECT_EQ(iuser_to_data(0x7FFC000 / 1000.0, 37, nullptr), 0xFFFF);
    // This is 0xFFFFFFFF counts exactly, one below the overflow, and it gets the marker code.
    EXPECT_EQ(iuser_to_data(4294967.295, 37, nullptr), 0xFFFF);
    // Negative amounts clamp to a count of zero.
    EXPECT_EQ(iuser_to_data(-5.0, 37, nullptr), 0);
}

TEST(DataConvert, NanAndInfinitiesHaveDefinedCodes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const data_convert r = testRecord();
    // The range runs past both ends of the known kinds, so unknown numbers must return the same
    // NaN code too.
    for (std::int32_t type = -1; type <= 90; ++type) {
        EXPECT_EQ(iuser_to_data(nan, type, &r), NAN_DATA_CODE) << type;
        EXPECT_EQ(iuser_to_data(nan, type, nullptr), NAN_DATA_CODE) << type;
        // Infinities clamp to an end of the range (or a kind's fixed code):
        // no crash, and the code decodes to something.
        (void)iuser_to_data(inf, type, &r);
        (void)iuser_to_data(-inf, type, &r);
    }
    EXPECT_EQ(iuser_to_data(inf, 2, nullptr), 254);
    EXPECT_EQ(iuser_to_data(-inf, 9, nullptr), 0);
    // A periodic kind has no end to clamp to, so infinity is handled like NaN here, unlike the
    // linear kinds around it.
    EXPECT_EQ(iuser_to_data(inf, 16, nullptr), NAN_DATA_CODE); // no angle for infinity
    // The signed 16-bit kinds clamp at -32767 and leave -32768 unused.
    EXPECT_EQ(iuser_to_data(-inf, 36, nullptr), static_cast<std::uint16_t>(-32767));
    EXPECT_EQ(iuser_to_data(inf, 14, &r), 254);
    EXPECT_EQ(iuser_to_data(-inf, 14, &r), 1);
    // Kind 43 gives code 0 for directions outside its circle, as the encoding table shows for -5;
    // a huge finite value takes the same way.
    EXPECT_EQ(iuser_to_data(1e300, 43, nullptr), 0);
}

} // namespace
