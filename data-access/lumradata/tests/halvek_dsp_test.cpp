/*
 * Checks how noise powers are decoded from a 128-byte signal processor record, how gas attenuation
 * is packed into 16 bits, and how the output bit mask is addressed. The record tests fill in just
 * the words under test and pass the raw bytes to the library, so they pin the byte offsets along
 * with the arithmetic. The attenuation and mask tests need no record.
 */
#include "ozk/ovda/halvek_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace ozk::ovda;

namespace {

// Words go in with the host's byte order at offsets 10, 62, 98 and 102; bytes not written stay 0.
struct DspRecord {
    unsigned char bytes[128] = {};

    DspRecord(std::uint16_t noise, std::int16_t slope, std::int16_t correction, std::uint16_t range)
    {
        std::memcpy(bytes + 10, &noise, 2);
        std::memcpy(bytes + 62, &slope, 2);
        std::memcpy(bytes + 98, &correction, 2);
        std::memcpy(bytes + 102, &range, 2);
    }
};

TEST(SignalProcessor, PowerMaximumFromRangeBits)
{
    struct Case {
        std::uint16_t word;
        double power;
    };
    // Bits 8 and 9 choose the power: 0xF1FF holds 01 there and gives 6.0, 0x12FF holds 10 and
    // gives 8.0. The pattern 11 gives 4.5, like 00.
    const Case cases[] = {{0x0000, 4.5}, {0x0100, 6.0}, {0x0200, 8.0}, {0x0300, 4.5},
                          {0x0F00, 4.5}, {0xF1FF, 6.0}, {0x12FF, 8.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(zemu4_power_max(DspRecord(0, 0, 0, c.word).bytes), c.power) << c.word;
}

TEST(SignalProcessor, NoisePowerByProcessorType)
{
    // Here the power is the noise word over 64, 6400 / 64 = 100; slope and correction do not
    // enter.
    EXPECT_FLOAT_EQ(fdsptype_noise_power(3, 0, DspRecord(6400, 1000, 250, 0).bytes), 100.0f);
    EXPECT_FLOAT_EQ(fdsptype_noise_power(10, 1, DspRecord(64, 0, 0, 0).bytes), 1.0f);
    for (std::uint16_t type : {7, 8, 9}) {
        // Level 3584 * 4: the slope term vanishes.
        EXPECT_FLOAT_EQ(fdsptype_noise_power(type, 1, DspRecord(14336, 3000, 250, 0x0100).bytes), 6.0f);
        // With second argument 0 the correction is subtracted in hundredths: 6.0 - 250 / 100 =
        // 3.5.
        EXPECT_FLOAT_EQ(fdsptype_noise_power(type, 0, DspRecord(14336, 3000, 250, 0x0100).bytes), 3.5f);
        EXPECT_FLOAT_EQ(fdsptype_noise_power(type, 0, DspRecord(14336, 3000, -150, 0).bytes), 6.0f);
    }
    // Level 4 * 3585 with slope 65536/2: half a unit above the maximum.
    EXPECT_FLOAT_EQ(fdsptype_noise_power(8, 1, DspRecord(14340, 32767, 0, 0x0200).bytes),
                    static_cast<float>(32767.0 / 65536.0 + 8.0));
    // 14332 / 4 = 3583 is one step below 3584; times the slope of -0.5 that adds 0.5 to 4.5.
    EXPECT_FLOAT_EQ(fdsptype_noise_power(8, 1, DspRecord(14332, -32768, 0, 0).bytes), 5.0f);
}

TEST(SignalProcessor, GasAttenuationCodes)
{
    struct Case {
        float atten;
        std::uint16_t code;
    };
    // Two linear scales meet at 0.1: steps of 0.00001 below it, steps of 0.0001 above. So 1.0
    // becomes 10000 + 0.9 * 10000 = 19000. Results saturate at 0 and 65535, and NaN gives 65535.
    const Case cases[] = {
        {0.05f, 5000},
        {0.0f, 0},
        {0.1f, 10000},
        {5.6534f, 65534},
        {6.0f, 65535},
        {-1.0f, 0},
        {0.00001f, 1},
        {1.0f, 19000},
        {std::numeric_limits<float>::quiet_NaN(), 65535},
        {std::numeric_limits<float>::infinity(), 65535},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iCode16FromFGasAtten(c.atten), c.code) << c.atten;

    EXPECT_FLOAT_EQ(fGasAttenFromCode16(10000), 0.1f);
    EXPECT_FLOAT_EQ(fGasAttenFromCode16(5000), 0.05f);
    EXPECT_FLOAT_EQ(fGasAttenFromCode16(19000), 1.0f);
    for (std::uint16_t code : {0, 1, 999, 9999, 10000, 10001, 30000, 65534})
        EXPECT_EQ(iCode16FromFGasAtten(fGasAttenFromCode16(code)), code) << code;
}

TEST(SignalProcessor, OutputMaskBits)
{
    dsp_mask mask;
    for (auto& w : mask.words)
        w = 0xFFFFFFFFu;
    // Word 1 holds no output bits, so this pattern must survive each call below.
    mask.words[1] = 0x12345678u;
    DspMaskClearAll(&mask);
    EXPECT_EQ(mask.words[1], 0x12345678u);
    for (int i : {0, 2, 3, 4, 5})
        EXPECT_EQ(mask.words[i], 0u) << i;

    struct Case {
        unsigned bit;
        int word;
        std::uint32_t value;
    };
    // Bits 32 and up skip word 1: bit 40 is bit 8 of word 2, hence 0x100.
    const Case cases[] = {{0, 0, 1u},           {31, 0, 0x80000000u}, {32, 2, 1u},  {40, 2, 0x100u},
                          {95, 3, 0x80000000u}, {96, 4, 1u},          {128, 5, 1u}, {159, 5, 0x80000000u}};
    for (const auto& c : cases) {
        DspMaskClearAll(&mask);
        DspMaskSet(&mask, static_cast<std::uint8_t>(c.bit));
        EXPECT_EQ(mask.words[c.word], c.value) << c.bit;
        EXPECT_EQ(lDspMaskTest(&mask, static_cast<std::uint8_t>(c.bit)), 1) << c.bit;
        EXPECT_EQ(mask.words[1], 0x12345678u);
        DspMaskClear(&mask, static_cast<std::uint8_t>(c.bit));
        EXPECT_EQ(mask.words[c.word], 0u) << c.bit;
        EXPECT_EQ(lDspMaskTest(&mask, static_cast<std::uint8_t>(c.bit)), 0) << c.bit;
    }

    dsp_mask before = mask;
    for (unsigned bit : {160u, 200u, 255u}) {
        DspMaskSet(&mask, static_cast<std::uint8_t>(bit));
        EXPECT_EQ(std::memcmp(&before, &mask, sizeof(mask)), 0);
        EXPECT_EQ(lDspMaskTest(&mask, static_cast<std::uint8_t>(bit)), 0);
        // With each word full, a bit number of 160 or more must still test as 0 and clear nothing.
        for (auto& w : mask.words)
            w = 0xFFFFFFFFu;
        EXPECT_EQ(lDspMaskTest(&mask, static_cast<std::uint8_t>(bit)), 0);
        DspMaskClear(&mask, static_cast<std::uint8_t>(bit));
        for (auto w : mask.words)
            EXPECT_EQ(w, 0xFFFFFFFFu);
        mask = before;
    }
}

} // namespace
