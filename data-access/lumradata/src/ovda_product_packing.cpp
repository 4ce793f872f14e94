/*
 * Converts the samples of one product section in place between floating point (32 or 64 bits) and
 * integer codes (8 or 16 bits). Both directions check the index and the bit widths first, then
 * build a Conversion, which copies the old samples aside, resizes the section and prepares the
 * conversion record from the header. The loop then reads from the copy and writes into the resized
 * section. The section's STP_I_BITS property says which form the data is in, so it is changed only
 * once the loop is done.
 */
#include "ozk/ovda/ovda_product.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "ozk/ovda/halvek_data_convert.h"
#include "ozk/ovda/ovda_header_mapping.h"
#include "ozk/ovda/ovda_keys.h"
#include "header_fields.h"

namespace ozk {
namespace ovda {

namespace {

constexpr std::uint16_t THRESHOLD_CODE = 0;

// Copies through memcpy because a char buffer need not be aligned for T. The index counts
// elements, not bytes: k = 3 with T = float reads bytes 12 to 15. There is no range check, so
// callers keep k below Conversion::count.
template <typename T>
T elementAt(const std::vector<char>& bytes, std::size_t k)
{
    T value;
    std::memcpy(&value, bytes.data() + k * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void storeAt(char* bytes, std::size_t k, T value)
{
    std::memcpy(bytes + k * sizeof(T), &value, sizeof(T));
}

void fillRecord(data_convert& record, const char* header)
{
    FillDataConvert(&record, fields::get<std::int32_t>(header, hdr_offset::PRF),
                    fields::get<std::uint16_t>(header, hdr_offset::PRF_MODE),
                    fields::get<std::int32_t>(header, hdr_offset::WAVELENGTH),
                    fields::get<std::uint16_t>(header, hdr_offset::HALF_MODE), 0);
}

// The section's elements of fromBits copied aside, the section resized to as
// many elements of toBits, and the conversion record of the header.
struct Conversion {
    // Must be filled before setSize runs, since the resize may move, cut or free the bytes it was
    // copied from.
    std::vector<char> source;
    // Rounded down, so bytes of an incomplete last element are dropped. For example, 1000 bytes
    // going from 16 to 64 bits give 500 elements and a new size of 4000 bytes.
    std::size_t count;
    data_convert record{};

    Conversion(ProductSection& section, unsigned fromBits, unsigned toBits, const char* header)
        : source(section.data, section.data + section.size), count(section.size / (fromBits / 8))
    {
        section.setSize(count * (toBits / 8));
        fillRecord(record, header);
    }
};

// The highest code of the width is reserved, so 255 means no scan in 8-bit data but is an ordinary
// value in 16-bit data.
std::uint16_t noscanCodeFor(unsigned codeBits)
{
    return codeBits == 8 ? 0xFF : 0xFFFF;
}

} // namespace

void Product::packData(std::size_t index)
{
    if (index >= getSectionCount())
        return;
    const char* header = getOvdaHeader();
    ProductSection& section = store->sections[index];
    ovda_header2properties(section.properties, store->header);

    const unsigned bits = section.properties.get<unsigned>(STP_I_BITS);
    if (bits != 32 && bits != 64)
        return;
    const int type = section.properties.get<int>(STP_I_OVDA_TYPE);
    const unsigned packBits = section.properties.get<unsigned>(STP_I_PACK_BITS);
    if (packBits != 8 && packBits != 16)
        return;

    // Changes the section's size, so each early return has to stay above it.
    const Conversion conv(section, bits, packBits, header);
    const std::uint16_t noscanCode = noscanCodeFor(packBits);
    for (std::size_t k = 0; k < conv.count; ++k) {
        const double v = bits == 32 ? static_cast<double>(elementAt<float>(conv.source, k))
                                    : elementAt<double>(conv.source, k);
        // The two special values are tested first because they stand for states, not measurements,
        // and must not go through the scaling.
        std::uint16_t code;
        if (is_data_threshold(v))
            code = THRESHOLD_CODE;
        else if (is_data_noscan(v))
            code = noscanCode;
        else
            code = iuser_to_data(v, type, &conv.record);
        if (packBits == 8)
            storeAt<std::uint8_t>(section.data, k, static_cast<std::uint8_t>(code));
        else
            storeAt<std::uint16_t>(section.data, k, code);
    }
    section.properties.put(STP_I_BITS, packBits);
}

void Product::unpackData(std::size_t index)
{
    if (index >= getSectionCount())
        return;
    ProductSection& section = store->sections[index];
    const unsigned bits = section.properties.get<unsigned>(STP_I_BITS);
    if (bits != 8 && bits != 16)
        return;
    const char* header = getOvdaHeader();
    const int type = section.properties.get<int>(STP_I_OVDA_TYPE);
    section.properties.get<std::string>(STP_S_TYPE);
    const unsigned unpackBits = section.properties.get<unsigned>(STP_I_UNPACK_BITS);
    if (unpackBits != 32 && unpackBits != 64)
        return;

    const Conversion conv(section, bits, unpackBits, header);
    // Depends on the width being read, not on the width being written.
    const std::uint16_t noscanCode = noscanCodeFor(bits);
    for (std::size_t k = 0; k < conv.count; ++k) {
        const std::uint16_t code =
            bits == 8 ? elementAt<std::uint8_t>(conv.source, k) : elementAt<std::uint16_t>(conv.source, k);
        double v;
        if (code == THRESHOLD_CODE)
            v = store->threshold;
        else if (code == noscanCode)
            v = store->noscan;
        else
            v = fdata_to_user(code, type, &conv.record);
        if (unpackBits == 64)
            storeAt<double>(section.data, k, v);
        else
            storeAt<float>(section.data, k, static_cast<float>(v));
    }
    // From here on a second call returns early, as the width is no longer 8 or 16.
    section.properties.put(STP_I_BITS, unpackBits);
}

} // namespace ovda
} // namespace ozk
