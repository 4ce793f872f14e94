/*
 * Opens a product file, has the OVDA library parse it and lets through a product whose single
 * section is a WARN event list. The kind of product is settled before the event count is looked
 * at, so a foreign product gets the refusal and not a complaint about its count. The records are
 * decoded last.
 */
#include "warn_product.h"

#include "pipe_error.h"

#include <ozk/ovda/ovda_keys.h>
#include <ozk/ovda/ovda_product.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace ozk {

namespace {

std::unique_ptr<ovda::Product> readProduct(const std::string& path)
{
    std::error_code ec;
    std::ifstream in;
    // Opening a directory for reading can succeed on Linux, so it is left unopened here and ends
    // in the open error below.
    if (!std::filesystem::is_directory(path, ec))
        in.open(path, std::ios::binary);
    if (!in.is_open())
        throw PipeError("Failed to open input file " + path + " !");
    try {
        return std::make_unique<ovda::Product>(in);
    } catch (const std::exception& e) {
        throw PipeError(std::string("Failed to read product file ") + path + ": " + e.what());
    }
}

} // namespace

WarnProduct loadWarnProduct(const std::string& path)
{
    const std::unique_ptr<ovda::Product> product = readProduct(path);

    const boost::property_tree::ptree* section0 = product->getProperties(0);
    const PipeError refusal("This pipe only handles OVDA WARN products!");
    if (section0 == nullptr)
        throw refusal;
    // Copied, because the product that owns the tree is destroyed on return.
    WarnProduct result{*section0, {}};
    const std::string category = result.properties.get<std::string>(ovda::STP_S_CATEGORY, "");
    const std::string productType = result.properties.get<std::string>(ovda::STP_S_PRODUCT, "");
    // A dropped broken extended section still counts: the file holds more than section 0.
    const bool extended = product->getSectionCount() > 1 || product->extendedDataDropped();
    if (extended || category != "Event" || productType != "WARN")
        throw refusal;

    // Empty both for a missing field and for text that is not an integer; the message then quotes
    // the raw text.
    const auto count = result.properties.get_optional<int>(ovda::STP_I_COUNT);
    if (!count) {
        throw PipeError("WARN product event count " +
                        result.properties.get<std::string>(ovda::STP_I_COUNT, "(none)") + " is not usable!");
    }
    result.events = ovda::readWarnEvents(product->getData(0), product->getDataSize(0), *count);
    return result;
}

} // namespace ozk
