#pragma once

// Signal-processor utilities: noise and maximum power from a processor
// record, the gaseous attenuation code and the processor output mask.

#include <cstdint>

namespace ozk {
namespace ovda {

// Byte offsets of the fields read from a signal-processor record.
constexpr int DSP_NOISE_LEVEL_OFFSET = 10;  // u16 raw noise level
constexpr int DSP_NOISE_SLOPE_OFFSET = 62;  // i16, 1/65536 units
constexpr int DSP_CORRECTION_OFFSET = 98;   // i16, hundredths
constexpr int DSP_POWER_RANGE_OFFSET = 102; // u16, bits 8-11
// Smallest record that holds every field read.
constexpr int DSP_RECORD_MIN_SIZE = 104;

constexpr unsigned DSP_MASK_BITS = 160;

// Processor output mask: bits 0-31, a word never touched, bits 32-159.
struct dsp_mask {
    std::uint32_t words[6];
};

double zemu4_power_max(const void* record);
float fdsptype_noise_power(std::uint16_t type, std::uint8_t flag, const void* record);

float fGasAttenFromCode16(std::uint16_t code);
std::uint16_t iCode16FromFGasAtten(float attenuation);

void DspMaskClearAll(dsp_mask* mask);
void DspMaskSet(dsp_mask* mask, std::uint8_t bit);
void DspMaskClear(dsp_mask* mask, std::uint8_t bit);
long lDspMaskTest(const dsp_mask* mask, std::uint8_t bit);

} // namespace ovda
} // namespace ozk
