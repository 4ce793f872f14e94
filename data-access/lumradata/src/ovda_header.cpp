/*
 * Keeps one product header as a block of HEADER_MAX_SIZE raw bytes and reads or changes its fields
 * in place, by byte offset, with no decoded copy beside it. The product type code inside the block
 * steers the rest: it sets how many bytes count as the header and which product-specific fields
 * the Psp accessors will touch. Callers therefore set the product type before the angle, time
 * span, event count or uncompressed size, because those setters silently ignore a type that does
 * not fit. A default header comes from a template of defaults, while read() and set() replace the
 * whole block, which ends the life of pointers taken from get().
 */
#include "ozk/ovda/ovda_header.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "ozk/ovda/georef_mapping.h"
#include "ozk/ovda/halvek_angles.h"
#include "ozk/ovda/halvek_data_convert.h"
#include "ozk/ovda/ovda_utils.h"
#include "header_fields.h"

namespace ozk {
namespace ovda {

namespace {

std::unique_ptr<char[]> new_blank_header()
{
    // The trailing parentheses zero the block, so fields not set below read as 0. Allocating the
    // maximum size means that a later change of product type needs no new allocation.
    std::unique_ptr<char[]> bytes(new char[HEADER_MAX_SIZE]());
    char* b = bytes.get();
    fields::put<std::int16_t>(b, 0, 27);
    fields::put<std::int16_t>(b, 2, 8);
    // A blank header describes itself alone, with no data behind it; Product::write() puts the
    // real total here.
    fields::put<std::int32_t>(b, hdr_offset::IBYTES, static_cast<std::int32_t>(HEADER_SIZE));
    fields::put<std::int16_t>(b, 8, 0);
    fields::put<std::int16_t>(b, 10, 1);
    fields::put<std::int16_t>(b, 12, 26);
    fields::put<std::int16_t>(b, 14, 6);
    fields::put<std::int32_t>(b, 16, 320);
    fields::put<std::int16_t>(b, 20, 0);
    fields::put<std::int16_t>(b, 22, 1);
    cstr2fstr(b + hdr_offset::CONFIG_NAME, "DEFAULT", HEADER_NAME_LEN);
    cstr2fstr(b + 86, "DEFAULT", HEADER_NAME_LEN);
    cstr2fstr(b + 332, "Unknown", HEADER_LONG_NAME_LEN);
    cstr2fstr(b + hdr_offset::HARDWARE_NAME, "Unknown", HEADER_LONG_NAME_LEN);
    cstr2fstr(b + hdr_offset::SITE_NAME, "Unknown", HEADER_LONG_NAME_LEN);
    // Exactly four characters are copied, without a terminator, since these are fixed-width text
    // fields.
    std::memcpy(b + hdr_offset::VERSION_TEXT, "8.13", 4);
    std::memcpy(b + 356, "8.13", 4);
    std::memset(b + 466, ' ', 12);
    fields::put<std::int32_t>(b, hdr_offset::PRF, 500);
    fields::put<std::uint16_t>(b, hdr_offset::PRF_MODE, 0);
    fields::put<std::int32_t>(b, hdr_offset::WAVELENGTH, 500);
    fields::put<std::int16_t>(b, 502, 1);
    fields::put<std::uint16_t>(b, hdr_offset::HALF_MODE, 0);
    return bytes;
}

// Drops trailing blanks and keeps inner ones: an 8-byte field holding "AB C" and four blanks gives
// "AB C", and an all-blank field gives an empty string.
std::string trimmedField(const char* field, std::size_t len)
{
    while (len > 0 && field[len - 1] == ' ')
        --len;
    return std::string(field, len);
}

// Decodes a 12-byte time: seconds of the day as 32 bits at the offset, then year, month and day as
// 16-bit values at +6, +8 and +10. Bytes +4 and +5 are not looked at. For example, 45296 seconds
// gives 12:34:56.
Header::YMDHHMMSS timeAt(const char* b, std::size_t offset)
{
    const std::uint32_t s = fields::get<std::uint32_t>(b, offset);
    // The hour is a plain division, not reduced to 24, so 90000 seconds gives hour 25.
    return Header::YMDHHMMSS(fields::get<std::uint16_t>(b, offset + 6),
                             fields::get<std::uint16_t>(b, offset + 8),
                             fields::get<std::uint16_t>(b, offset + 10), static_cast<int>(s / 3600u),
                             static_cast<int>((s / 60u) % 60u), static_cast<int>(s % 60u));
}

// Inverse of timeAt(). Values are not range-checked, and bytes +4 and +5 keep what they held.
void setTimeAt(char* b, std::size_t offset, int year, int month, int day, int hour, int minute, int second)
{
    // The sum is formed in 64 bits so that extreme int arguments cannot overflow a signed int; the
    // low 32 bits are then stored.
    const std::int64_t seconds =
        (static_cast<std::int64_t>(hour) * 60 + minute) * 60 + static_cast<std::int64_t>(second);
    fields::put<std::uint32_t>(b, offset, static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)));
    fields::put<std::uint16_t>(b, offset + 6, static_cast<std::uint16_t>(year));
    fields::put<std::uint16_t>(b, offset + 8, static_cast<std::uint16_t>(month));
    fields::put<std::uint16_t>(b, offset + 10, static_cast<std::uint16_t>(day));
}

// Time-span field offsets.
constexpr std::size_t SPAN_SECONDS_U16 = 182;
constexpr std::size_t SPAN_HOURS_I16 = 186;
// Bytes 180 to 183 are shared with UNCOMPRESSED_SIZE and overlap SPAN_SECONDS_U16 at 182. Which
// reading applies depends on the product type, so the accessors test the type code before using
// these offsets.
constexpr std::size_t SPAN_HOURS_I32 = 180;
constexpr std::size_t SPAN_SECONDS_I32 = 220;
constexpr std::size_t UNCOMPRESSED_SIZE = 180;

} // namespace

// Codes without their own case get HEADER_SIZE. A size added here must lie between HEADER_SIZE and
// HEADER_MAX_SIZE, because set() subtracts the former from it and read() fills a block of the
// latter.
std::size_t headerSizeOf(std::uint16_t productType)
{
    switch (productType) {
    case PROD_TRACK:
    case PROD_WARN:
    case PROD_SLINE:
    case PROD_TDWR: return HEADER_SIZE_EVENT;
    case PROD_RAW: return HEADER_SIZE_RAW;
    default: return HEADER_SIZE;
    }
}

Header::Header() : m_bytes(new_blank_header()) { }

Header::~Header() = default;

void Header::reset()
{
    m_bytes = new_blank_header();
}

// Follows the current product type, so setProductType() can change the result. It is 0 when no
// block is held.
std::size_t Header::size() const
{
    return m_bytes ? headerSizeOf(productTypeCode()) : 0;
}

// Gives writable bytes even from a const header. The pointer is good until reset(), read() or an
// accepted set() swaps the block.
char* Header::get() const
{
    return m_bytes.get();
}

std::uint16_t Header::productTypeCode() const
{
    return fields::get<std::uint16_t>(m_bytes.get(), hdr_offset::PRODUCT_TYPE);
}

// Reads in two steps, because the product type that fixes the full length lies within the first
// HEADER_SIZE bytes. A short read is reported through the stream state, and bytes that did not
// arrive keep the blank header's defaults.
std::istream& Header::read(std::istream& is)
{
    reset();
    is.read(m_bytes.get(), static_cast<std::streamsize>(HEADER_SIZE));
    const std::size_t full = size();
    if (full > HEADER_SIZE && is)
        is.read(m_bytes.get() + HEADER_SIZE, static_cast<std::streamsize>(full - HEADER_SIZE));
    return is;
}

std::ostream& Header::write(std::ostream& os) const
{
    return os.write(m_bytes.get(), static_cast<std::streamsize>(size()));
}

// Null or input shorter than HEADER_SIZE leaves the current header as it was. The old block is
// released after the copy is done, so the input may point into this header's own bytes.
void Header::set(const char* bytes, std::size_t len)
{
    if (bytes == nullptr || len < HEADER_SIZE)
        return;
    std::unique_ptr<char[]> fresh(new char[HEADER_MAX_SIZE]());
    std::memcpy(fresh.get(), bytes, HEADER_SIZE);
    const std::size_t full = headerSizeOf(fields::get<std::uint16_t>(fresh.get(), hdr_offset::PRODUCT_TYPE));
    // Input beyond the type's full size is ignored; if the input ends early, the rest of the
    // header stays zero. Both candidates are at least HEADER_SIZE, which keeps the subtraction
    // below from wrapping.
    const std::size_t copied = len < full ? len : full;
    std::memcpy(fresh.get() + HEADER_SIZE, bytes + HEADER_SIZE, copied - HEADER_SIZE);
    m_bytes = std::move(fresh);
}

// The field is signed and gets sign-extended, so a stored -1 becomes a huge size_t.
// Product::read() casts back to 32 bits to recover the sign.
std::size_t Header::getTotalSize() const
{
    return static_cast<std::size_t>(
        static_cast<std::int64_t>(fields::get<std::int32_t>(m_bytes.get(), hdr_offset::IBYTES)));
}

void Header::setTotalSize(std::size_t size)
{
    fields::put<std::uint32_t>(m_bytes.get(), hdr_offset::IBYTES, static_cast<std::uint32_t>(size));
}

std::size_t Header::getExtendedHeaderOffset() const
{
    return fields::get<std::uint32_t>(m_bytes.get(), hdr_offset::EXTENDED_HEADER_OFFSET);
}

void Header::setExtendedHeaderOffset(std::size_t offset)
{
    fields::put<std::uint32_t>(m_bytes.get(), hdr_offset::EXTENDED_HEADER_OFFSET,
                               static_cast<std::uint32_t>(offset));
}

std::string Header::getProductType() const
{
    return productTypeByCode(productTypeCode()).name;
}

// Changes the two-byte code and nothing else: fields written for the former type keep their bytes
// and may be read differently under the new one.
void Header::setProductType(const std::string& name)
{
    fields::put<std::uint16_t>(m_bytes.get(), hdr_offset::PRODUCT_TYPE, productCodeByName(name));
}

std::string Header::ProductType(ovda_product_type code)
{
    return productTypeByCode(code).name;
}

bool Header::isScalar() const
{
    return productTypeByCode(productTypeCode()).scalar;
}

bool Header::isGeoReferenced() const
{
    const int geometry = productTypeByCode(productTypeCode()).geometry_class;
    return geometry == 1 || geometry == 2 || geometry == 5 || geometry == 6;
}

// The same four types get HEADER_SIZE_EVENT in headerSizeOf(), so the two lists have to change
// together. countsEvents() is a different set, with PROD_STAT in place of PROD_TDWR.
bool Header::isEvent() const
{
    const std::uint16_t code = productTypeCode();
    return code == PROD_TRACK || code == PROD_WARN || code == PROD_SLINE || code == PROD_TDWR;
}

bool Header::isRaw() const
{
    return productTypeCode() == PROD_RAW;
}

std::tuple<std::string, int, int> Header::getStorage() const
{
    const data_map_entry& row =
        dataTypeByCode(fields::get<std::uint16_t>(m_bytes.get(), hdr_offset::DATA_TYPE));
    return std::make_tuple(std::string(row.storage), row.bits, row.code);
}

std::tuple<std::string, std::string> Header::getDataType() const
{
    const data_map_entry& row =
        dataTypeByCode(fields::get<std::uint16_t>(m_bytes.get(), hdr_offset::DATA_TYPE));
    return std::make_tuple(std::string(row.type), std::string(row.units));
}

// Name and bit width together select the type code, so one name can stand for several widths.
void Header::setOvdaType(const std::string& type, int bits)
{
    fields::put<std::uint16_t>(m_bytes.get(), hdr_offset::DATA_TYPE, dataCodeByName(type, bits));
}

std::tuple<int, int, int> Header::getDim() const
{
    const char* b = m_bytes.get();
    return std::make_tuple(fields::get<std::int32_t>(b, hdr_offset::X_SIZE),
                           fields::get<std::int32_t>(b, hdr_offset::Y_SIZE),
                           fields::get<std::int32_t>(b, hdr_offset::Z_SIZE));
}

// Can be const because the bytes change behind the pointer while the pointer itself does not.
void Header::setDim(int x, int y, int z) const
{
    char* b = m_bytes.get();
    fields::put<std::int32_t>(b, hdr_offset::X_SIZE, x);
    fields::put<std::int32_t>(b, hdr_offset::Y_SIZE, y);
    fields::put<std::int32_t>(b, hdr_offset::Z_SIZE, z);
}

std::string Header::getProductConfigName() const
{
    return trimmedField(m_bytes.get() + hdr_offset::CONFIG_NAME, HEADER_NAME_LEN);
}

void Header::setProductConfigName(const std::string& name)
{
    cstr2fstr(m_bytes.get() + hdr_offset::CONFIG_NAME, name.c_str(), HEADER_NAME_LEN);
}

std::string Header::getIngestHardwareName() const
{
    return trimmedField(m_bytes.get() + hdr_offset::HARDWARE_NAME, HEADER_LONG_NAME_LEN);
}

void Header::setIngestHardwareName(const std::string& name)
{
    cstr2fstr(m_bytes.get() + hdr_offset::HARDWARE_NAME, name.c_str(), HEADER_LONG_NAME_LEN);
}

std::string Header::getSiteName() const
{
    return trimmedField(m_bytes.get() + hdr_offset::SITE_NAME, HEADER_LONG_NAME_LEN);
}

void Header::setSiteName(const std::string& name)
{
    cstr2fstr(m_bytes.get() + hdr_offset::SITE_NAME, name.c_str(), HEADER_LONG_NAME_LEN);
}

Header::YMDHHMMSS Header::getIngestYMDHHMMSS() const
{
    return timeAt(m_bytes.get(), hdr_offset::INGEST_TIME);
}

void Header::setIngestYMDHHMMSS(int year, int month, int day, int hour, int minute, int second)
{
    setTimeAt(m_bytes.get(), hdr_offset::INGEST_TIME, year, month, day, hour, minute, second);
}

Header::YMDHHMMSS Header::getAnalysisYMDHHMMSS() const
{
    return timeAt(m_bytes.get(), hdr_offset::ANALYSIS_TIME);
}

void Header::setAnalysisYMDHHMMSS(int year, int month, int day, int hour, int minute, int second)
{
    setTimeAt(m_bytes.get(), hdr_offset::ANALYSIS_TIME, year, month, day, hour, minute, second);
}

// NaN means that the product type has no such angle; putScalarProperties() tests for it and leaves
// the key out.
double Header::getPspPpiAngle() const
{
    if (productTypeCode() != PROD_PPI)
        return std::numeric_limits<double>::quiet_NaN();
    return fElDegFromBin2(fields::get<std::uint16_t>(m_bytes.get(), hdr_offset::PSP));
}

void Header::setPspPpiAngle(double degrees)
{
    if (productTypeCode() == PROD_PPI && std::isfinite(degrees))
        fields::put<std::uint16_t>(m_bytes.get(), hdr_offset::PSP, iBin2FromFDeg(degrees));
}

// Sums hours and seconds from the fields that belong to the product type, and returns NaN for
// types without a time span.
double Header::getPspTimeSpanMinutes() const
{
    const char* b = m_bytes.get();
    std::int64_t seconds;
    switch (productTypeCode()) {
    case PROD_RAIN1: {
        const std::uint16_t span = fields::get<std::uint16_t>(b, SPAN_SECONDS_U16);
        // A stored 0 stands for the full hour, so it gives 60 minutes, while 900 gives 15.
        seconds = span == 0 ? 3600 : span;
        break;
    }
    case PROD_RAINN:
        // With 2 hours and 1800 seconds stored, the sum is 9000 seconds, returned as 150 minutes.
        seconds = static_cast<std::int64_t>(fields::get<std::int16_t>(b, SPAN_HOURS_I16)) * 3600 +
            fields::get<std::uint16_t>(b, SPAN_SECONDS_U16);
        break;
    case PROD_CATCH:
        seconds = static_cast<std::int64_t>(fields::get<std::int32_t>(b, SPAN_HOURS_I32)) * 3600 +
            fields::get<std::int32_t>(b, SPAN_SECONDS_I32);
        break;
    default: return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)) / 60.0;
}

void Header::setPspTimeSpanMinutes(double minutes)
{
    const std::uint16_t code = productTypeCode();
    if (code != PROD_RAIN1 && code != PROD_RAINN && code != PROD_CATCH)
        return;
    std::int64_t wide;
    // Minutes are rounded to whole seconds, and a value that toInt64() rejects leaves the header
    // unchanged.
    if (!fields::toInt64(std::nearbyint(60.0 * minutes), &wide))
        return;
    const auto s = static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide));
    char* b = m_bytes.get();
    if (code == PROD_RAIN1) {
        // This type holds at most one hour: 90 minutes is 5400 seconds, is stored as 3600 and
        // reads back as 60.
        fields::put<std::uint16_t>(b, SPAN_SECONDS_U16, static_cast<std::uint16_t>(s < 3600u ? s : 3600u));
    } else if (code == PROD_RAINN) {
        // For 150.5 minutes, 9030 seconds splits into 2 hours and 1830 seconds.
        fields::put<std::int16_t>(b, SPAN_HOURS_I16, static_cast<std::int16_t>(s / 3600u));
        fields::put<std::uint16_t>(b, SPAN_SECONDS_U16, static_cast<std::uint16_t>(s % 3600u));
    } else {
        fields::put<std::int32_t>(b, SPAN_HOURS_I32, static_cast<std::int32_t>(s / 3600u));
        fields::put<std::int32_t>(b, SPAN_SECONDS_I32, static_cast<std::int32_t>(s % 3600u));
    }
}

std::size_t Header::getPspUncompressedSize() const
{
    if (productTypeCode() != PROD_SWS)
        return 0;
    return fields::get<std::uint32_t>(m_bytes.get(), UNCOMPRESSED_SIZE);
}

void Header::setPspUncompressedSize(std::size_t size)
{
    if (productTypeCode() == PROD_SWS)
        fields::put<std::uint32_t>(m_bytes.get(), UNCOMPRESSED_SIZE, static_cast<std::uint32_t>(size));
}

namespace {
// Guards the event count getter and setter, so the bytes at EVENT_COUNT are left alone for other
// product types.
bool countsEvents(std::uint16_t code)
{
    return code == PROD_TRACK || code == PROD_WARN || code == PROD_STAT || code == PROD_SLINE;
}
} // namespace

// A result of 0 can mean either an empty product or a type that carries no count.
std::size_t Header::getPspEventCount() const
{
    if (!countsEvents(productTypeCode()))
        return 0;
    return static_cast<std::size_t>(
        static_cast<std::int64_t>(fields::get<std::int16_t>(m_bytes.get(), hdr_offset::EVENT_COUNT)));
}

void Header::setPspEventCount(std::size_t count)
{
    if (countsEvents(productTypeCode()))
        fields::put<std::uint16_t>(m_bytes.get(), hdr_offset::EVENT_COUNT, static_cast<std::uint16_t>(count));
}

// Derives the PRF from the Nyquist velocity with the PRF mode, wavelength and half mode already in
// the header, so those must be in place before the call.
void Header::adjustPRF(double nyquist)
{
    char* b = m_bytes.get();
    const double prf = fPrfFromNyquistVelocity(fields::get<std::uint16_t>(b, hdr_offset::PRF_MODE),
                                               fields::get<std::int32_t>(b, hdr_offset::WAVELENGTH),
                                               fields::get<std::uint16_t>(b, hdr_offset::HALF_MODE), nyquist);
    // nearbyint() follows the current rounding mode, so it is set first; ties then go to the even
    // number, 2.5 becoming 2. The mode stays set after the call.
    std::fesetround(FE_TONEAREST);
    fields::putLowBits<std::int32_t>(b, hdr_offset::PRF, std::nearbyint(prf));
}

boost::property_tree::ptree& Header::getGeoReference(boost::property_tree::ptree& tree) const
{
    return geoReferenceToTree(m_bytes.get(), productTypeByCode(productTypeCode()).geometry_class, tree);
}

void Header::setGeoReference(const boost::property_tree::ptree& tree)
{
    geoReferenceFromTree(m_bytes.get(), tree);
}

} // namespace ovda
} // namespace ozk
