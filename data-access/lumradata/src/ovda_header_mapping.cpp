/*
 * Translates between a product header and a property tree, in both directions. Towards the tree,
 * the common fields go first and the product type then picks a category, which decides what else
 * is added. Towards the header, properties that are present and usable are applied and the rest
 * leave the header's bytes alone, so a sparse tree acts as a patch. The order of that second pass
 * matters, because several header setters look at the product type already stored.
 */
#include "ozk/ovda/ovda_header_mapping.h"

#include <boost/optional.hpp>

#include <cmath>
#include <string>

#include "ozk/ovda/ovda_keys.h"
#include "ozk/ovda/ovda_utils.h"
#include "header_fields.h"

namespace ozk {
namespace ovda {

namespace pt = boost::property_tree;

namespace {

// These words are written to the tree and compared again on the way back, so both directions must
// share them.
const char CATEGORY_SCALAR[] = "Scalar";
const char CATEGORY_RAW[] = "Raw";
const char CATEGORY_EVENT[] = "Event";
const char CATEGORY_OTHER[] = "Other";

// The order from year to second matches the YMDHHMMSS tuple and the arguments of the time setters;
// both key arrays must keep it.
const char* const INGEST_KEYS[6] = {STP_I_INGEST_YEAR, STP_I_INGEST_MON, STP_I_INGEST_DAY,
                                    STP_I_INGEST_HOUR, STP_I_INGEST_MIN, STP_I_INGEST_SEC};
const char* const ANALYSIS_KEYS[6] = {STP_I_ANALYSIS_YEAR, STP_I_ANALYSIS_MON, STP_I_ANALYSIS_DAY,
                                      STP_I_ANALYSIS_HOUR, STP_I_ANALYSIS_MIN, STP_I_ANALYSIS_SEC};

void putTime(pt::ptree& tree, const char* const keys[6], const Header::YMDHHMMSS& t)
{
    tree.put(keys[0], std::get<0>(t));
    tree.put(keys[1], std::get<1>(t));
    tree.put(keys[2], std::get<2>(t));
    tree.put(keys[3], std::get<3>(t));
    tree.put(keys[4], std::get<4>(t));
    tree.put(keys[5], std::get<5>(t));
}

// The six values when all of them are present as integers.
bool getTime(const pt::ptree& tree, const char* const keys[6], int values[6])
{
    // All six parts or nothing: one missing or non-integer part rejects the whole time. The array
    // may then be partly filled, so callers use it only after true.
    for (int i = 0; i < 6; ++i) {
        const boost::optional<int> v = tree.get_optional<int>(keys[i]);
        if (!v)
            return false;
        values[i] = *v;
    }
    return true;
}

std::string fixedText(const char* field)
{
    // One byte more than the field, to leave room for the terminator.
    char text[HEADER_NAME_LEN + 1];
    fstr2cstr(text, field, HEADER_NAME_LEN);
    return text;
}

// Adds the warning inputs under "input0.", "input1." and so on; the dot is the tree's path
// separator, so each input in use becomes a child node.
void putWarnProperties(pt::ptree& tree, const Header& header)
{
    const char* b = header.get();
    tree.put("event_name", fixedText(b + hdr_offset::WARN_EVENT_NAME));
    for (int i = 0; i < WARN_INPUTS; ++i) {
        // The cast keeps codes above 127 from turning negative where char is signed.
        const auto type = static_cast<std::uint8_t>(b[hdr_offset::WARN_INPUT_TYPE + i]);
        // Type 0 marks an unused slot. Numbers follow the slot, not the count of used ones: with
        // slots 0 and 2 filled, the keys are "input0" and "input2".
        if (type == 0)
            continue;
        const std::string prefix = "input" + std::to_string(i) + ".";
        // The fields lie in parallel arrays with strides of 4, 2 and 12 bytes, so input 1 has its
        // threshold at +4, its time at +2 and its name at +12.
        const auto threshold = fields::get<std::int32_t>(b, hdr_offset::WARN_THRESHOLD + 4 * i);
        const auto time = fields::get<std::int16_t>(b, hdr_offset::WARN_TIME + 2 * i);
        tree.put(prefix + "product_type", Header::ProductType(static_cast<ovda_product_type>(type)));
        tree.put(prefix + "product_name", fixedText(b + hdr_offset::WARN_INPUT_NAME + 12 * i));
        // Thresholds are stored in hundredths: 250 becomes 2.5.
        tree.put(prefix + "threshold", threshold / 100.0);
        tree.put(prefix + "time_sec", time);
    }
    tree.put(STP_I_COUNT, static_cast<std::uint64_t>(header.getPspEventCount()));
}

void putScalarProperties(pt::ptree& tree, const Header& header)
{
    const auto storage = header.getStorage();
    const auto type = header.getDataType();
    tree.put(STP_S_STORAGE, std::get<0>(storage));
    tree.put(STP_I_PACK_BITS, std::get<1>(storage));
    tree.put(STP_S_TYPE, std::get<0>(type));
    tree.put(STP_S_UNITS, std::get<1>(type));
    tree.put(STP_I_OVDA_TYPE, std::get<2>(storage));
    const auto dim = header.getDim();
    // The size is computed from the header's dimensions and bit width, not from the data that
    // follows it.
    tree.put(STP_I_SIZE,
             gridByteCount(std::get<0>(dim), std::get<1>(dim), std::get<2>(dim), std::get<1>(storage)));
    header.getGeoReference(tree);
    const double angle = header.getPspPpiAngle();
    if (!std::isnan(angle))
        tree.put(STP_F_PSP_PPI_CONSTANT_ANGLE, angle);
}

void setDimAndGeoReference(Header& header, const pt::ptree& tree)
{
    // Missing sizes fall back to 0, 1 and 1, so a tree with just an x size describes a single row,
    // and one with no sizes overwrites the header's dimensions with an empty grid.
    header.setDim(tree.get<int>(STP_I_XSIZE, 0), tree.get<int>(STP_I_YSIZE, 1),
                  tree.get<int>(STP_I_ZSIZE, 1));
    header.setGeoReference(tree);
}

} // namespace

// Multiplies the dimensions by the bit width and divides by 8 last, so packed elements share
// bytes: 10 x 10 x 1 at 4 bits is 400 bits, or 50 bytes. A remainder is dropped. Negative input or
// a product beyond 64 bits gives 0.
std::uint64_t gridByteCount(std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t bits)
{
    if (x < 0 || y < 0 || z < 0 || bits < 0)
        return 0;
    std::uint64_t product = 1;
    for (std::int64_t factor : {x, y, z, bits})
        if (__builtin_mul_overflow(product, static_cast<std::uint64_t>(factor), &product))
            return 0;
    return product / 8;
}

// put() replaces values but removes none, so keys that an earlier header left in a reused tree
// survive unless they are set again here.
void ovda_header2properties(pt::ptree& tree, const Header& header)
{
    tree.put(STP_S_PRODUCT, header.getProductType());
    tree.put(STP_S_CONFIG, header.getProductConfigName());
    tree.put(STP_S_RADAR_HW_NAME, header.getIngestHardwareName());
    tree.put(STP_S_RADAR_SITE_NAME, header.getSiteName());
    putTime(tree, INGEST_KEYS, header.getIngestYMDHHMMSS());
    putTime(tree, ANALYSIS_KEYS, header.getAnalysisYMDHHMMSS());
    const double span = header.getPspTimeSpanMinutes();
    if (!std::isnan(span))
        tree.put(STP_F_PSP_TIME_SPAN_MINUTES, span);

    // The first match wins: a type marked scalar in the product table takes this branch without
    // the raw and event tests.
    if (header.isScalar()) {
        tree.put(STP_S_CATEGORY, CATEGORY_SCALAR);
        putScalarProperties(tree, header);
    } else if (header.isRaw()) {
        tree.put(STP_S_CATEGORY, CATEGORY_RAW);
        tree.put(STP_I_SIZE, 0);
    } else if (header.isEvent()) {
        tree.put(STP_S_CATEGORY, CATEGORY_EVENT);
        // The name was put into the tree at the top of this function, so this get() finds it.
        if (tree.get<std::string>(STP_S_PRODUCT) == "WARN")
            putWarnProperties(tree, header);
    } else {
        tree.put(STP_S_CATEGORY, CATEGORY_OTHER);
        tree.put(STP_I_SIZE, 0);
        const std::size_t uncompressed = header.getPspUncompressedSize();
        if (uncompressed != 0)
            tree.put(STP_I_PSP_UNCOMPRESSED_SIZE, static_cast<std::uint64_t>(uncompressed));
    }
}

void properties2ovda_header(Header& header, const pt::ptree& tree)
{
    const boost::optional<std::string> type = tree.get_optional<std::string>(STP_S_TYPE);
    // If the pack-bits key exists it decides alone, even when its value is not an integer; the
    // plain bits key is consulted when the former is absent. Without both a type and a width, the
    // header keeps its data type.
    const boost::optional<int> bits = tree.get_child_optional(STP_I_PACK_BITS)
        ? tree.get_optional<int>(STP_I_PACK_BITS)
        : tree.get_optional<int>(STP_I_BITS);
    if (type && bits)
        header.setOvdaType(*type, *bits);

    if (const auto nyquist = tree.get_optional<double>(STP_F_FIXED_NYQUIST))
        header.adjustPRF(*nyquist);
    // Must come before the angle, the time span and the uncompressed size, whose setters check the
    // stored product type and would otherwise drop the value or write for the former type.
    if (const auto product = tree.get_optional<std::string>(STP_S_PRODUCT))
        header.setProductType(*product);
    if (const auto config = tree.get_optional<std::string>(STP_S_CONFIG))
        header.setProductConfigName(*config);
    if (const auto angle = tree.get_optional<double>(STP_F_PSP_PPI_CONSTANT_ANGLE))
        header.setPspPpiAngle(*angle);
    if (const auto span = tree.get_optional<double>(STP_F_PSP_TIME_SPAN_MINUTES))
        header.setPspTimeSpanMinutes(*span);
    if (const auto site = tree.get_optional<std::string>(STP_S_RADAR_SITE_NAME))
        header.setSiteName(*site);
    if (const auto hardware = tree.get_optional<std::string>(STP_S_RADAR_HW_NAME))
        header.setIngestHardwareName(*hardware);

    int ingest[6];
    int analysis[6];
    const bool hasIngest = getTime(tree, INGEST_KEYS, ingest);
    if (hasIngest)
        header.setIngestYMDHHMMSS(ingest[0], ingest[1], ingest[2], ingest[3], ingest[4], ingest[5]);
    // Without a complete analysis time, the ingest time is used for both. If neither is complete,
    // the header keeps its own times.
    if (getTime(tree, ANALYSIS_KEYS, analysis))
        header.setAnalysisYMDHHMMSS(analysis[0], analysis[1], analysis[2], analysis[3], analysis[4],
                                    analysis[5]);
    else if (hasIngest)
        header.setAnalysisYMDHHMMSS(ingest[0], ingest[1], ingest[2], ingest[3], ingest[4], ingest[5]);

    // Dimensions and georeference are written back for the scalar category and for SWS products;
    // under other categories, or with none, the header keeps what it has.
    const boost::optional<std::string> category = tree.get_optional<std::string>(STP_S_CATEGORY);
    if (!category)
        return;
    if (*category == CATEGORY_SCALAR) {
        setDimAndGeoReference(header, tree);
    } else if (*category == CATEGORY_OTHER && tree.get<std::string>(STP_S_PRODUCT, "") == "SWS") {
        setDimAndGeoReference(header, tree);
        // Takes effect because the product type was already set to SWS above.
        if (const auto size = tree.get_optional<std::uint64_t>(STP_I_PSP_UNCOMPRESSED_SIZE))
            header.setPspUncompressedSize(static_cast<std::size_t>(*size));
    }
}

} // namespace ovda
} // namespace ozk
