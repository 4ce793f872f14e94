#pragma once

// One ovda product file in memory: the raw header, section 0 (the main data,
// whose properties mirror the header) and extended sections (properties
// stored as INI text in front of their data).
//
// Reading checks every size and offset taken from the file against the
// stream: a header cut short, a total size below the header or beyond the
// stream, or an extended-header offset inside the header throws
// std::runtime_error; a broken extended section (no terminator, no 0xFF
// marker, no readable "data.size", data past the total size, the stream
// ending) is dropped and ends the extended part; extendedDataDropped() then
// tells the caller. Writing renders every extended section's text and parses
// it back before the first byte, and refuses with boost's ini_parser_error
// unless every key and value comes back as given.

#include <boost/property_tree/ptree.hpp>
#include <boost/scoped_ptr.hpp>

#include <cstddef>
#include <iosfwd>

#include "ozk/ovda/ovda_product_store.h"

namespace ozk {
namespace ovda {

class Product {
public:
    Product();
    explicit Product(std::istream& is);
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;
    ~Product();

    std::istream& read(std::istream& is);
    std::ostream& write(std::ostream& os);

    // Header bytes after section 0's properties were written into them.
    const char* getOvdaHeader() const;
    void setOvdaHeader(const char* bytes, std::size_t len);

    std::size_t addSection(std::size_t size);
    std::size_t getSectionCount() const;
    void resizeSection(std::size_t section, std::size_t size);

    boost::property_tree::ptree* getProperties(std::size_t section);
    const boost::property_tree::ptree* getProperties(std::size_t section) const;
    char* getData(std::size_t section);
    const char* getData(std::size_t section) const;
    std::size_t getDataSize(std::size_t section) const;

    // True when the last read dropped a broken extended section.
    bool extendedDataDropped() const;

    void packData(std::size_t section);
    void unpackData(std::size_t section);

    double data_threshold() const;
    double data_threshold(double value);
    double data_noscan() const;
    double data_noscan(double value);
    bool is_data_threshold(double value) const;
    bool is_data_noscan(double value) const;

private:
    boost::scoped_ptr<ProductStore> store;
};

} // namespace ovda
} // namespace ozk
