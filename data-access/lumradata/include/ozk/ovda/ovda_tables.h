#pragma once

// Product-type and data-type tables of product headers. Both are scanned from
// their first row; the last row of each ends every scan.

#include <cstdint>
#include <string>

namespace ozk {
namespace ovda {

enum ovda_product_type : std::uint16_t {
    PROD_NONE = 0,
    PROD_PPI = 1,
    PROD_RHI = 2,
    PROD_CAPPI = 3,
    PROD_XSECT = 4,
    PROD_TOPS = 5,
    PROD_TRACK = 6,
    PROD_RAIN1 = 7,
    PROD_RAINN = 8,
    PROD_VVP = 9,
    PROD_VIL = 10,
    PROD_SHEAR = 11,
    PROD_WARN = 12,
    PROD_CATCH = 13,
    PROD_RTI = 14,
    PROD_RAW = 15,
    PROD_MAX = 16,
    PROD_USER = 17,
    PROD_VUSER = 18,
    PROD_OTHER = 19,
    PROD_STAT = 20,
    PROD_SLINE = 21,
    PROD_WIND = 22,
    PROD_BEAM = 23,
    PROD_TEXT = 24,
    PROD_FCAST = 25,
    PROD_NDOP = 26,
    PROD_IMAGE = 27,
    PROD_COMP = 28,
    PROD_TDWR = 29,
    PROD_GAGE = 30,
    PROD_DWELL = 31,
    PROD_SRI = 32,
    PROD_BASE = 33,
    PROD_HMAX = 34,
    PROD_VAD = 35,
    PROD_THICK = 36,
    PROD_SAT = 37,
    PROD_LAYER = 38,
    PROD_SWS = 39,
    PROD_MLHGT = 40
};

// Data types; the suffix is the code width in bits.
enum ovda_data_type : std::uint16_t {
    DB_XHDR = 0,
    DB_T8 = 1,
    DB_Z8 = 2,
    DB_V8 = 3,
    DB_W8 = 4,
    DB_ZDR8 = 5,
    DB_OLDR8 = 6,
    DB_ZC8 = 7,
    DB_T16 = 8,
    DB_DBZ2 = 9,
    DB_V16 = 10,
    DB_W16 = 11,
    DB_ZDR16 = 12,
    DB_R16 = 13,
    DB_KDP8 = 14,
    DB_KDP16 = 15,
    DB_PHIDP8 = 16,
    DB_VC8 = 17,
    DB_SQI8 = 18,
    DB_RHOHV8 = 19,
    DB_RHOHV16 = 20,
    DB_ZC16 = 21,
    DB_VC16 = 22,
    DB_SQI16 = 23,
    DB_PHIDP16 = 24,
    DB_LDRH8 = 25,
    DB_LDRH16 = 26,
    DB_LDRV8 = 27,
    DB_LDRV16 = 28,
    DB_FLAGS8 = 29,
    DB_FLAGS16 = 30,
    DB_FLOAT32 = 31,
    DB_HEIGHT8 = 32,
    DB_VIL16 = 33,
    DB_NULL = 34,
    DB_SHEAR8 = 35,
    DB_DIVERG16 = 36,
    DB_RAIN16 = 37,
    DB_USER8 = 38,
    DB_OTHER8 = 39,
    DB_DEFORM16 = 40,
    DB_VERTV16 = 41,
    DB_HORIZV16 = 42,
    DB_DIRECT16 = 43,
    DB_AXIS16 = 44,
    DB_TIME16 = 45,
    DB_RHOH8 = 46,
    DB_RHOH16 = 47,
    DB_RHOV8 = 48,
    DB_RHOV16 = 49,
    DB_PHIH8 = 50,
    DB_PHIH16 = 51,
    DB_PHIV8 = 52,
    DB_PHIV16 = 53,
    DB_USER16 = 54,
    DB_HCLASS8 = 55,
    DB_HCLASS16 = 56,
    DB_ZDRC8 = 57,
    DB_ZDRC16 = 58,
    DB_TEMP16 = 59,
    DB_VIR16 = 60,
    DB_TV8 = 61,
    DB_TV16 = 62,
    DB_ZV8 = 63,
    DB_ZV16 = 64,
    DB_SNR8 = 65,
    DB_SNR16 = 66,
    DB_ALBEDO8 = 67,
    DB_ALBEDO16 = 68,
    DB_VILDEN16 = 69,
    DB_TURB16 = 70,
    DB_TE8 = 71,
    DB_TE16 = 72,
    DB_ZE8 = 73,
    DB_ZE16 = 74,
    DB_PMI8 = 75,
    DB_PMI16 = 76,
    DB_LOG8 = 77,
    DB_LOG16 = 78,
    DB_CSR8 = 79,
    DB_CSR16 = 80,
    DB_XCOR8 = 81,
    DB_XCOR16 = 82,
    DB_AH8 = 83,
    DB_AH16 = 84,
    DB_AV8 = 85,
    DB_AV16 = 86,
    DB_AZDR8 = 87,
    DB_AZDR16 = 88
};

struct prod_map_entry {
    std::int32_t code;
    const char* name;
    std::int32_t geometry_class;
    bool scalar;
};

struct data_map_entry {
    std::int32_t code;
    std::int32_t bits;
    const char* type;
    const char* units;
    const char* storage;
};

constexpr int PROD_MAP_ROWS = 41;
constexpr int DATA_MAP_ROWS = 89;

extern const prod_map_entry prod_map[PROD_MAP_ROWS];
extern const data_map_entry data_map[DATA_MAP_ROWS];

// Row of a product-type code; the NONE row for an unknown code.
const prod_map_entry& productTypeByCode(int code);
// Code of a product-type name (exact match); 0 when there is none.
std::uint16_t productCodeByName(const std::string& name);
// Row of a data-type code; the Null row for an unknown code.
const data_map_entry& dataTypeByCode(int code);
// Data-type code of a type name and bit count (see the table's rules).
std::uint16_t dataCodeByName(const std::string& type, int bits);

} // namespace ovda
} // namespace ozk
