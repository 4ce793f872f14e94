#pragma once

// Raw product header: an owned block of header bytes in host byte order with
// typed accessors for the fields the library uses.
//
// The block is always HEADER_MAX_SIZE bytes, zero beyond what was read or
// set, so that size() never exceeds the allocation whatever the product type
// becomes. Setters skip values that are not finite and store the low bits of
// values computed in 64 bits.

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>

#include "ozk/ovda/ovda_tables.h"

namespace ozk {
namespace ovda {

constexpr std::size_t HEADER_SIZE = 640;
constexpr std::size_t HEADER_SIZE_EVENT = 1664;
constexpr std::size_t HEADER_SIZE_RAW = 12288;
constexpr std::size_t HEADER_MAX_SIZE = HEADER_SIZE_RAW;

// Byte offsets of the header fields.
namespace hdr_offset {
constexpr std::size_t IBYTES = 4;
constexpr std::size_t PRODUCT_TYPE = 24;
constexpr std::size_t ANALYSIS_TIME = 32;
constexpr std::size_t INGEST_TIME = 44;
constexpr std::size_t CONFIG_NAME = 74;
constexpr std::size_t X_SCALE = 100;
constexpr std::size_t Y_SCALE = 104;
constexpr std::size_t X_SIZE = 112;
constexpr std::size_t Y_SIZE = 116;
constexpr std::size_t Z_SIZE = 120;
constexpr std::size_t RADAR_X = 124;
constexpr std::size_t RADAR_Y = 128;
constexpr std::size_t DATA_TYPE = 142;
constexpr std::size_t PROJECTION_CODE = 158;
constexpr std::size_t PSP = 176;
constexpr std::size_t VERSION_TEXT = 348;
constexpr std::size_t HARDWARE_NAME = 406;
constexpr std::size_t SITE_NAME = 422;
constexpr std::size_t RADAR_LATITUDE = 440;
constexpr std::size_t RADAR_LONGITUDE = 444;
constexpr std::size_t GROUND_HEIGHT = 448;
constexpr std::size_t TOWER_HEIGHT = 450;
constexpr std::size_t PRF = 452;
constexpr std::size_t PRF_MODE = 462;
constexpr std::size_t WAVELENGTH = 480;
constexpr std::size_t HALF_MODE = 504;
constexpr std::size_t STANDARD_PARALLEL_1 = 544;
constexpr std::size_t STANDARD_PARALLEL_2 = 548;
constexpr std::size_t EARTH_RADIUS = 552;
constexpr std::size_t INVERSE_FLATTENING = 556;
constexpr std::size_t PROJECTION_LATITUDE = 572;
constexpr std::size_t PROJECTION_LONGITUDE = 576;
constexpr std::size_t EVENT_COUNT = 618;
constexpr std::size_t EXTENDED_HEADER_OFFSET = 632;
// WARN product-specific fields.
constexpr std::size_t WARN_THRESHOLD = 180; // i32 per input
constexpr std::size_t WARN_TIME = 192;      // i16 per input
constexpr std::size_t WARN_EVENT_NAME = 200;
constexpr std::size_t WARN_INPUT_NAME = 212; // 12 bytes per input
constexpr std::size_t WARN_INPUT_TYPE = 248; // u8 per input
} // namespace hdr_offset

constexpr unsigned HEADER_NAME_LEN = 12;
constexpr unsigned HEADER_LONG_NAME_LEN = 16;
constexpr int WARN_INPUTS = 3;

// Header size of a product-type code.
std::size_t headerSizeOf(std::uint16_t productType);

class Header {
public:
    using YMDHHMMSS = std::tuple<int, int, int, int, int, int>;

    Header();
    ~Header();
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;

    void reset();
    std::size_t size() const;
    char* get() const;

    std::istream& read(std::istream& is);
    std::ostream& write(std::ostream& os) const;
    void set(const char* bytes, std::size_t len);

    std::size_t getTotalSize() const;
    void setTotalSize(std::size_t size);
    std::size_t getExtendedHeaderOffset() const;
    void setExtendedHeaderOffset(std::size_t offset);

    std::string getProductType() const;
    void setProductType(const std::string& name);
    static std::string ProductType(ovda_product_type code);
    bool isScalar() const;
    bool isGeoReferenced() const;
    bool isEvent() const;
    bool isRaw() const;

    std::tuple<std::string, int, int> getStorage() const;
    std::tuple<std::string, std::string> getDataType() const;
    void setOvdaType(const std::string& type, int bits);

    std::tuple<int, int, int> getDim() const;
    void setDim(int x, int y, int z) const;

    std::string getProductConfigName() const;
    void setProductConfigName(const std::string& name);
    std::string getIngestHardwareName() const;
    void setIngestHardwareName(const std::string& name);
    std::string getSiteName() const;
    void setSiteName(const std::string& name);
    YMDHHMMSS getIngestYMDHHMMSS() const;
    void setIngestYMDHHMMSS(int year, int month, int day, int hour, int minute, int second);
    YMDHHMMSS getAnalysisYMDHHMMSS() const;
    void setAnalysisYMDHHMMSS(int year, int month, int day, int hour, int minute, int second);

    double getPspPpiAngle() const;
    void setPspPpiAngle(double degrees);
    double getPspTimeSpanMinutes() const;
    void setPspTimeSpanMinutes(double minutes);
    std::size_t getPspUncompressedSize() const;
    void setPspUncompressedSize(std::size_t size);
    std::size_t getPspEventCount() const;
    void setPspEventCount(std::size_t count);

    void adjustPRF(double nyquist);

    boost::property_tree::ptree& getGeoReference(boost::property_tree::ptree& tree) const;
    void setGeoReference(const boost::property_tree::ptree& tree);

private:
    std::uint16_t productTypeCode() const;

    std::unique_ptr<char[]> m_bytes;
};

} // namespace ovda
} // namespace ozk
