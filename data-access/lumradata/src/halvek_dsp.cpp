/*
 * Decodes fields of a raw record and a 16-bit attenuation code, and edits a bit mask held in
 * 32-bit words. The noise calculation reads the record at fixed byte offsets through fieldAt, so
 * the record must extend past the highest one. The mask functions share maskPosition, which
 * rejects bit numbers out of range.
 */
#include "ozk/ovda/halvek_dsp.h"

#include <cmath>
#include <cstring>

#include "header_fields.h"

namespace ozk {
namespace ovda {

namespace {

template <typename T>
T fieldAt(const void* record, int offset)
{
    return fields::get<T>(record, static_cast<std::size_t>(offset));
}

// Word index and bit of mask bit n; false for bits beyond the mask.
bool maskPosition(std::uint8_t bit, int& word, std::uint32_t& mask)
{
    if (bit >= DSP_MASK_BITS)
        return false;
    // Word 1 holds no numbered bit: bit 31 is in word 0, and bit 40 is bit 8 of word 2.
    word = bit < 32 ? 0 : bit / 32 + 1;
    mask = 1u << (bit % 32);
    return true;
}

} // namespace

double zemu4_power_max(const void* record)
{
    const unsigned range = (fieldAt<std::uint16_t>(record, DSP_POWER_RANGE_OFFSET) >> 8) & 0xFu;
    if (range == 1)
        return 6.0;
    if (range == 2)
        return 8.0;
    return 4.5;
}

float fdsptype_noise_power(std::uint16_t type, std::uint8_t flag, const void* record)
{
    const double level = fieldAt<std::uint16_t>(record, DSP_NOISE_LEVEL_OFFSET);
    if (type != 7 && type != 8 && type != 9)
        return static_cast<float>(level / 64.0);
    const double slope = fieldAt<std::int16_t>(record, DSP_NOISE_SLOPE_OFFSET) / 65536.0;
    // At level 14336 the bracket is zero, so v starts at zemu4_power_max.
    double v = (level / 4.0 - 3584.0) * slope + zemu4_power_max(record);
    if (flag == 0)
        v -= fieldAt<std::int16_t>(record, DSP_CORRECTION_OFFSET) / 100.0;
    return static_cast<float>(v);
}

float fGasAttenFromCode16(std::uint16_t code)
{
    // The step grows tenfold at 10000: code 9999 gives 0.09999, 10000 gives 0.1 and 10001 gives
    // 0.1001.
    if (code < 10000)
        return static_cast<float>(0.00001 * code);
    return static_cast<float>(0.1 + 0.0001 * (code - 10000));
}

std::uint16_t iCode16FromFGasAtten(float attenuation)
{
    const double x = attenuation;
    if (x < 0.0)
        return 0;
    if (x < 0.1)
        return static_cast<std::uint16_t>(std::floor(x * 100000.0 + 0.5));
    if (x < 5.6535)
        return static_cast<std::uint16_t>(std::floor((x - 0.1) * 10000.0 + 0.5) + 10000.0);
    // NaN fails the comparisons above and also ends here.
    return 65535;
}

void DspMaskClearAll(dsp_mask* mask)
{
    // No bit number reaches word 1, so its content must survive the memset.
    const std::uint32_t untouched = mask->words[1];
    std::memset(mask->words, 0, sizeof(mask->words));
    mask->words[1] = untouched;
}

void DspMaskSet(dsp_mask* mask, std::uint8_t bit)
{
    int word;
    std::uint32_t m;
    if (maskPosition(bit, word, m))
        mask->words[word] |= m;
}

void DspMaskClear(dsp_mask* mask, std::uint8_t bit)
{
    int word;
    std::uint32_t m;
    if (maskPosition(bit, word, m))
        mask->words[word] &= ~m;
}

long lDspMaskTest(const dsp_mask* mask, std::uint8_t bit)
{
    int word;
    std::uint32_t m;
    if (!maskPosition(bit, word, m))
        return 0;
    return (mask->words[word] & m) ? 1 : 0;
}

} // namespace ovda
} // namespace ozk
