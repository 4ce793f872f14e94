#pragma once

// Writes ovda product files byte by byte from a description, without the
// product-file library, so that tests check the library against the file
// layout: the raw header field by field, the data of section 0 (for WARN
// products: 300-byte event records), and extended sections (INI text, a
// 0x00 terminator, 0x00 padding, a 0xFF marker and the data). It can also
// write malformed variants of a product for the reader's tests and fuzzing.
//
// Library: ovdagen (namespace ozk::ovda::gen). Command line: ovda_product_gen
// (see ovda_product_gen_main.cpp or --help).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ozk {
namespace ovda {
namespace gen {

using Bytes = std::vector<char>;

// Header size of a product-type code: 1664 for 6, 12, 21, 29; 12288 for 15;
// 640 otherwise.
std::size_t headerSizeFor(std::uint16_t productType);

// Raw product header bytes, host byte order.
class HeaderImage {
public:
    // The blank header (product type 0) with the given product type, sized
    // for it.
    explicit HeaderImage(std::uint16_t productType = 0);

    std::size_t size() const { return m_bytes.size(); }
    const Bytes& bytes() const { return m_bytes; }

    template <typename T>
    HeaderImage& put(std::size_t offset, T value)
    {
        std::memcpy(m_bytes.data() + offset, &value, sizeof(T));
        return *this;
    }

    template <typename T>
    T get(std::size_t offset) const
    {
        T value;
        std::memcpy(&value, m_bytes.data() + offset, sizeof(T));
        return value;
    }

    // Text at offset, blank-padded to width (no NUL).
    HeaderImage& text(std::size_t offset, const std::string& value, std::size_t width);

    // Sets the type and resizes to its header size (added bytes are zero).
    HeaderImage& productType(std::uint16_t type);
    HeaderImage& dataType(std::uint16_t type) { return put<std::uint16_t>(142, type); }
    HeaderImage& dims(std::int32_t x, std::int32_t y, std::int32_t z);
    HeaderImage& configName(const std::string& name) { return text(74, name, 12); }
    HeaderImage& hardwareName(const std::string& name) { return text(406, name, 16); }
    HeaderImage& siteName(const std::string& name) { return text(422, name, 16); }
    HeaderImage& ingestTime(int year, int month, int day, std::uint32_t seconds);
    HeaderImage& analysisTime(int year, int month, int day, std::uint32_t seconds);
    HeaderImage& totalSize(std::int32_t size) { return put<std::int32_t>(4, size); }
    HeaderImage& extendedOffset(std::uint32_t offset) { return put<std::uint32_t>(632, offset); }
    HeaderImage& radar(std::int32_t prf, std::uint16_t prfMode, std::int32_t wavelength,
                       std::uint16_t halfMode);
    // WARN fields.
    HeaderImage& eventCount(std::int16_t count) { return put<std::int16_t>(618, count); }
    HeaderImage& eventName(const std::string& name) { return text(200, name, 12); }
    HeaderImage& warnInput(int i, std::uint8_t productType, const std::string& name,
                           std::int32_t thresholdTimes100, std::int16_t timeSec);

private:
    Bytes m_bytes;
};

// One 300-byte WARN event record.
struct EventRecord {
    std::int32_t latitude = 0;  // binary angle
    std::int32_t longitude = 0; // binary angle
    std::int32_t altitude = 0;
    std::int32_t area = 0;
    std::int32_t ellipse_major = 0;
    std::int32_t ellipse_minor = 0;
    std::int32_t ellipse_azimuth = 0; // binary angle
    std::int32_t input_max[3] = {0, 0, 0};
    std::int32_t input_average[3] = {0, 0, 0};
    std::int32_t input_scale = 0;
    std::string label; // at most 232 bytes; a 232-byte label has no terminator
};

constexpr std::size_t EVENT_RECORD_SIZE = 300;

Bytes eventRecords(const std::vector<EventRecord>& events);

// Properties as key paths ("data.size") and values, in order.
using Properties = std::vector<std::pair<std::string, std::string>>;

// INI text of the properties: top-level keys first, then one [group] per
// first-level key with its children, in order of first appearance.
std::string iniText(const Properties& properties);

// One extended section as it stands in the file.
struct SectionImage {
    std::string text;        // INI text (without the 0x00 terminator)
    bool terminator = true;  // the 0x00 after the text
    std::size_t padding = 0; // 0x00 bytes between terminator and marker
    int marker = 0xFF;       // marker byte; -1 for none
    Bytes data;
};

// A section whose text holds the properties and then "data.size" of its
// data, without padding.
SectionImage section(Properties properties, const Bytes& data);

struct ProductImage {
    HeaderImage header;
    Bytes data0;
    std::vector<SectionImage> sections;
};

// The file bytes: header with total size and extended-header offset (0
// without sections) filled in, section 0's data, the sections.
Bytes productBytes(const ProductImage& product);

// A WARN product with the given events, event name and config name.
ProductImage warnProduct(const std::vector<EventRecord>& events);

// Malformed variants of a product.
enum class Malformation {
    Truncated,             // the file cut short at arg bytes
    TotalZero,             // total size 0
    TotalNegative,         // total size -arg (at least -1)
    TotalBeyondFile,       // total size arg bytes beyond the file's end
    TotalHuge,             // total size 0x7FFFFFFF
    ExtOffsetBeforeHeader, // extended-header offset inside the header (arg)
    ExtOffsetBeyondFile,   // extended-header offset beyond the total size
    SectionSizeNegative,   // first section's data.size=-arg
    SectionSizeMissing,    // first section without data.size
    SectionSizePastEnd,    // first section's data.size beyond the total size
    SectionSizeHuge,       // first section's data.size=18446744073709551615
    TextWithoutTerminator, // first section's text runs to the end without 0x00
    TextWithoutMarker,     // first section's marker byte is not 0xFF
    SectionTextGarbage,    // first section's text is not INI text
};

const std::vector<std::pair<Malformation, std::string>>& malformationNames();

// The bytes of product with the malformation applied; the product needs an
// extended section for the section variants.
Bytes malformed(const ProductImage& product, Malformation kind, std::int64_t arg = 0);

// A sample product of header size 640 (type 36, THICK) with four bytes of
// data, config name "TEST", a 2 x 2 grid of data type 32, and optional
// extended sections.
ProductImage sampleProduct();

} // namespace gen
} // namespace ovda
} // namespace ozk
