/*
 * Manages the memory of product sections and sets up the first section of a store. A section owns
 * one malloc-style block that setSize alone allocates. The store derives section zero's properties
 * from its header, both at construction and on reset, and then corrects the storage values for
 * scalar products.
 */
#include "ozk/ovda/ovda_product_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ozk/ovda/ovda_header_mapping.h"
#include "ozk/ovda/ovda_keys.h"

namespace ozk {
namespace ovda {

ProductSection::ProductSection(std::size_t newSize)
{
    setSize(newSize);
}

// Makes a deep copy. The memcpy is skipped for an empty section, whose data pointer is null.
ProductSection::ProductSection(const ProductSection& other) : properties(other.properties)
{
    setSize(other.size);
    if (size != 0)
        std::memcpy(data, other.data, size);
}

ProductSection::ProductSection(ProductSection&& other) noexcept
    : properties(std::move(other.properties)), data(other.data), size(other.size)
{
    // The source gives up the block, otherwise both destructors would free it.
    other.data = nullptr;
    other.size = 0;
}

ProductSection::~ProductSection()
{
    std::free(data);
}

ProductSection& ProductSection::setSize(std::size_t newSize)
{
    if (newSize == 0) {
        std::free(data);
        data = nullptr;
        size = 0;
        return *this;
    }
    void* grown = std::realloc(data, newSize);
    // On failure the old block and size are still valid and owned by the section.
    if (grown == nullptr)
        throw std::bad_alloc();
    data = static_cast<char*>(grown);
    // Only the added tail is cleared; existing bytes keep their values.
    if (newSize > size)
        std::memset(data + size, 0, newSize - size);
    size = newSize;
    return *this;
}

ProductStore::ProductStore()
{
    fillSectionZero();
}

ProductStore::~ProductStore()
{
    sections.clear();
}

void ProductStore::reset()
{
    sections.clear();
    header.reset();
    extendedDataDropped = false;
    fillSectionZero();
}

// Expects an empty section list, because it adds a section but then works on index 0.
void ProductStore::fillSectionZero()
{
    sections.emplace_back();
    ovda_header2properties(sections[0].properties, header);
    correct_storage();
}

void ProductStore::correct_storage()
{
    if (!header.isScalar())
        return;
    const int bits = std::get<1>(header.getStorage());
    boost::property_tree::ptree& props = sections[0].properties;
    props.put(STP_I_BITS, bits);
    props.put(STP_I_PACK_BITS, bits);
    const auto dim = header.getDim();
    // A flat product may give zero planes, which would make the size zero.
    const int z = std::get<2>(dim) <= 0 ? 1 : std::get<2>(dim);
    props.put(STP_I_SIZE, gridByteCount(std::get<0>(dim), std::get<1>(dim), z, bits));
}

} // namespace ovda
} // namespace ozk
