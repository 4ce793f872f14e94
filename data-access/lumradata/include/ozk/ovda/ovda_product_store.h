#pragma once

// Content of an open product: the raw header, the sections and the special
// data values used by packing.

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <vector>

#include "ozk/ovda/ovda_header.h"

namespace ozk {
namespace ovda {

// A property tree and a block of data bytes (malloc'ed so that it can be
// resized in place). Blocks are zero-filled when allocated or grown; an
// allocation failure throws std::bad_alloc and keeps the old block.
class ProductSection {
public:
    explicit ProductSection(std::size_t size = 0);
    ProductSection(const ProductSection& other);
    ProductSection(ProductSection&& other) noexcept;
    ProductSection& operator=(const ProductSection&) = delete;
    ProductSection& operator=(ProductSection&&) = delete;
    ~ProductSection();

    ProductSection& setSize(std::size_t size);

    boost::property_tree::ptree properties;
    char* data = nullptr;
    std::size_t size = 0;
};

constexpr double DEFAULT_THRESHOLD = -1000000.0;
constexpr double DEFAULT_NOSCAN = -1001000.0;

class ProductStore {
public:
    ProductStore();
    ProductStore(const ProductStore&) = delete;
    ProductStore& operator=(const ProductStore&) = delete;
    ~ProductStore();

    // Back to a blank header and one section; threshold and noscan stay.
    void reset();
    // Completes section 0's "data.bits", "data.pack_bits" and "data.size"
    // for scalar products (a z of 0 or less counts as 1; the size is
    // computed without overflow, 0 when it does not fit 64 bits).
    void correct_storage();

    Header header;
    std::vector<ProductSection> sections;
    double threshold = DEFAULT_THRESHOLD;
    double noscan = DEFAULT_NOSCAN;
    // Set by reading when a broken extended section was dropped.
    bool extendedDataDropped = false;

private:
    void fillSectionZero();
};

} // namespace ovda
} // namespace ozk
