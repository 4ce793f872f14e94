/*
 * Holds the fixed tables of product types and data types and searches them by code or by name. The
 * rows are not sorted by code, so a lookup walks the table from the start instead of indexing it.
 * Each table closes with a row whose code marks the end, and the loops rely on that row to stop. A
 * failed search yields this closing row or its code, so callers get a usable result and no error.
 */
#include "ozk/ovda/ovda_tables.h"

namespace ozk {
namespace ovda {

// Rows may be reordered freely except for the one with code 0, which has to stay last: rows placed
// after it would not be found by any lookup. The codes are also used as plain numbers in
// phdr_geometry.cpp, so changing one here means changing it there.
const prod_map_entry prod_map[PROD_MAP_ROWS] = {
    {33, "BASE", 2, true},   {23, "BEAM", 4, true},   {31, "DWELL", 2, true}, {3, "CAPPI", 2, true},
    {13, "CATCH", 6, false}, {28, "COMP", 9, false},  {4, "XSECT", 3, true},  {25, "FCAST", 2, false},
    {30, "GAGE", 5, false},  {39, "SWS", 5, false},   {34, "HMAX", 2, true},  {27, "IMAGE", 4, false},
    {38, "LAYER", 2, true},  {16, "MAX", 2, true},    {40, "MLHGT", 2, true}, {26, "NDOP", 2, false},
    {19, "OTHER", 8, false}, {1, "PPI", 2, true},     {7, "RAIN1", 2, true},  {8, "RAINN", 2, true},
    {15, "RAW", 0, false},   {2, "RHI", 3, true},     {14, "RTI", 4, true},   {37, "SAT", 2, true},
    {11, "SHEAR", 2, true},  {21, "SLINE", 6, false}, {32, "SRI", 2, true},   {20, "STAT", 7, false},
    {29, "TDWR", 6, false},  {24, "TEXT", 7, false},  {36, "THICK", 2, true}, {5, "TOPS", 2, true},
    {6, "TRACK", 6, false},  {17, "USER", 2, true},   {18, "VUSER", 3, true}, {35, "VAD", 8, false},
    {10, "VIL", 2, true},    {9, "VVP", 8, false},    {22, "WIND", 1, false}, {12, "WARN", 6, false},
    {0, "NONE", 9, false},
};

namespace {
const char* const U8 = "uint8_t";
const char* const U16 = "uint16_t";
const char* const F32 = "float";
const char* const NONE = "none";
} // namespace

// A type name may appear twice, once for 8 and once for 16 bits, each with its own code; "Z" is 2
// for 8 bits and 9 for 16. Row order matters when the asked width is missing, see dataCodeByName.
// Code 0 is an ordinary row here, and the end is marked by code 34.
const data_map_entry data_map[DATA_MAP_ROWS] = {
    {31, 32, "Float", "none", F32},
    {44, 16, "Axis", "deg", U16},
    {35, 8, "Shear", "m/s/km", U8},
    {40, 16, "Deform", "10**-4", U16},
    {36, 16, "Diverg", "10**-4", U16},
    {37, 16, "Rain", "mm", U16},
    {43, 16, "Direct", "deg", U16},
    {67, 8, "Albedo", "%", U8},
    {68, 16, "Albedo", "%", U16},
    {59, 16, "Temp", "C\xC2\xB0", U16},
    {70, 16, "Turb", "cm^(2/3)/s", U16},
    {54, 16, "User", "", U16},
    {38, 8, "User", "", U8},
    {39, 8, "Other", "", U8},
    {6, 8, "OldR", "?", U8},
    {29, 8, "Flags", "Bit", U8},
    {30, 16, "Flags", "Bit", U16},
    {65, 8, "SNR", "dB", U8},
    {66, 16, "SNR", "dB", U16},
    {1, 8, "T", "dBZ", U8},
    {8, 16, "T", "dBZ", U16},
    {61, 8, "Tv", "dBZ", U8},
    {62, 16, "Tv", "dBZ", U16},
    {71, 8, "Te", "dBZ", U8},
    {72, 16, "Te", "dBZ", U16},
    {2, 8, "Z", "dBZ", U8},
    {9, 16, "Z", "dBZ", U16},
    {7, 8, "Zc", "dBZ", U8},
    {21, 16, "Zc", "dBZ", U16},
    {63, 8, "Zv", "dBZ", U8},
    {64, 16, "Zv", "dBZ", U16},
    {73, 8, "Ze", "dBZ", U8},
    {74, 16, "Ze", "dBZ", U16},
    {3, 8, "V", "m/s", U8},
    {10, 16, "V", "m/s", U16},
    {17, 8, "Vc", "m/s", U8},
    {22, 16, "Vc", "m/s", U16},
    {4, 8, "W", "m/s", U8},
    {11, 16, "W", "m/s", U16},
    {5, 8, "ZDR", "dB", U8},
    {12, 16, "ZDR", "dB", U16},
    {57, 8, "ZDRc", "dB", U8},
    {58, 16, "ZDRc", "dB", U16},
    {14, 8, "KDP", "deg/km", U8},
    {15, 16, "KDP", "deg/km", U16},
    {16, 8, "PhiDP", "deg", U8},
    {24, 16, "PhiDP", "deg", U16},
    {50, 8, "PhiH", "deg", U8},
    {51, 16, "PhiH", "deg", U16},
    {52, 8, "PhiV", "deg", U8},
    {53, 16, "PhiV", "deg", U16},
    {19, 8, "RhoHV", "", U8},
    {20, 16, "RhoHV", "", U16},
    {46, 8, "RhoH", "", U8},
    {47, 16, "RhoH", "", U16},
    {48, 8, "RhoV", "", U8},
    {49, 16, "RhoV", "", U16},
    {25, 8, "LDRH", "dB", U8},
    {26, 16, "LDRH", "dB", U16},
    {27, 8, "LDRV", "dB", U8},
    {28, 16, "LDRV", "dB", U16},
    {13, 16, "R", "mm/h", U16},
    {18, 8, "SQI", "", U8},
    {23, 16, "SQI", "", U16},
    {45, 16, "Time", "min", U16},
    {32, 8, "Height", "km", U8},
    {33, 16, "VIL", "mm", U16},
    {69, 16, "VILDen", "mm/km", U16},
    {60, 16, "VIR", "dBZ km", U16},
    {41, 16, "VertV", "m/s", U16},
    {42, 16, "HorizV", "m/s", U16},
    {55, 8, "HClass", "", U8},
    {56, 16, "HClass", "", U16},
    {0, 0, "Xhdr", "???", NONE},
    {75, 8, "PMI", "", U8},
    {76, 16, "PMI", "", U16},
    {77, 8, "LOG", "dB", U8},
    {78, 16, "LOG", "dB", U16},
    {79, 8, "CSR", "", U8},
    {80, 16, "CSR", "", U16},
    {81, 8, "XCOR", "", U8},
    {82, 16, "XCOR", "", U16},
    {83, 8, "AH", "dB", U8},
    {84, 16, "AH", "dB", U16},
    {85, 8, "AV", "dB", U8},
    {86, 16, "AV", "dB", U16},
    {87, 8, "AZDR", "dB", U8},
    {88, 16, "AZDR", "dB", U16},
    {34, 0, "Null", "???", NONE},
};

namespace {
// Must equal the code of the closing row of prod_map, or the searches run past the table.
constexpr std::int32_t PROD_END_CODE = 0;
// Must equal the code of the closing row of data_map, and no earlier row may use it.
constexpr std::int32_t DATA_END_CODE = 34;
} // namespace

// An unknown code gives the "NONE" row. The reference points into the static table, so it stays
// valid and the caller must not free it.
const prod_map_entry& productTypeByCode(int code)
{
    int i = 0;
    while (prod_map[i].code != code && prod_map[i].code != PROD_END_CODE)
        ++i;
    return prod_map[i];
}

// The comparison is exact and case-sensitive. An unknown name gives 0, the same result as "NONE",
// so the two cannot be told apart.
std::uint16_t productCodeByName(const std::string& name)
{
    for (int i = 0; prod_map[i].code != PROD_END_CODE; ++i)
        if (name == prod_map[i].name)
            return static_cast<std::uint16_t>(prod_map[i].code);
    return 0;
}

// An unknown code gives the "Null" row with code 34 and 0 bits, so comparing the returned code
// with the requested one shows whether it was found.
const data_map_entry& dataTypeByCode(int code)
{
    int i = 0;
    while (data_map[i].code != code && data_map[i].code != DATA_END_CODE)
        ++i;
    return data_map[i];
}

// Prefers a row that matches both name and width, then falls back to the name alone, then to code
// 34. With 32 bits, "Z" gives 9 and "User" gives 38, because the last row of that name wins,
// whatever its width. "Height" with 16 bits gives 32, its only row.
std::uint16_t dataCodeByName(const std::string& type, int bits)
{
    int lastNameMatch = -1;
    int i = 0;
    for (; data_map[i].code != DATA_END_CODE; ++i) {
        if (type != data_map[i].type)
            continue;
        if (data_map[i].bits == bits)
            return static_cast<std::uint16_t>(data_map[i].code);
        lastNameMatch = i;
    }
    // When no name matched, i has stopped at the closing row.
    return static_cast<std::uint16_t>(data_map[lastNameMatch >= 0 ? lastNameMatch : i].code);
}

} // namespace ovda
} // namespace ozk
