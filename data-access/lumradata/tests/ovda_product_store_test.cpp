/*
 * Checks the storage beneath a product: ProductSection, which owns one raw block with its size and
 * property tree, and ProductStore, which holds the header, the list of sections and the two
 * special values. The store tests set a header and let correct_storage derive the width and byte
 * count of section 0 from it. The section tests cover copying, resizing and growth inside a
 * vector, where unclear ownership would free a block twice.
 */
#include "ozk/ovda/ovda_product_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "ovda_product_gen.h"
#include "ozk/ovda/ovda_keys.h"

using namespace ozk::ovda;

#if defined(__SANITIZE_ADDRESS__)
// Let an impossible allocation fail with a null pointer, as it does without
// the sanitizer, so that the allocation-failure test runs there too.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

// A memberwise assignment would leave two owners of one block. ProductSection may still be
// copy-constructed, which gives the copy a block of its own.
static_assert(!std::is_copy_assignable<ProductSection>::value, "sections own raw memory");
static_assert(!std::is_copy_assignable<ProductStore>::value, "stores own raw memory");
static_assert(!std::is_copy_constructible<ProductStore>::value, "stores own raw memory");
static_assert(!std::is_copy_assignable<Header>::value, "headers own raw memory");
static_assert(!std::is_copy_constructible<Header>::value, "headers own raw memory");

TEST(ProductStore, FreshStore)
{
    ProductStore store;
    ASSERT_EQ(store.sections.size(), 1u);
    const auto& props = store.sections[0].properties;
    EXPECT_FALSE(props.get_child_optional(STP_S_STORAGE));
    EXPECT_FALSE(props.get_child_optional(STP_I_BITS));
    EXPECT_FALSE(props.get_child_optional(STP_I_XSIZE));
    EXPECT_FALSE(props.get_child_optional(STP_I_YSIZE));
    EXPECT_EQ(props.get<std::string>(STP_I_SIZE), "0");
    EXPECT_EQ(store.sections[0].size, 0u);
    EXPECT_EQ(store.sections[0].data, nullptr);
    EXPECT_EQ(store.threshold, -1000000.0);
    EXPECT_EQ(store.noscan, -1001000.0);
}

TEST(ProductStore, CorrectStorage)
{
    struct Case {
        std::uint16_t productType, dataType;
        std::int32_t x, y, z;
        const char* bits;
        const char* size;
    };
    // The size is x * y * z * bits / 8, with a z of 0 or less counted as 1: 2 * 2 * 1 at 8 bits
    // gives 4, and 3 * 5 * 2 at 32 bits gives 120. A negative x gives 0 instead of a wrapped
    // number.
    const Case cases[] = {
        {36, 32, 2, 2, 0, "8", "4"},
        {36, 32, 2, 2, -3, "8", "4"},
        {1, 9, 100, 100, 1, "16", "20000"},
        {1, 31, 3, 5, 2, "32", "120"},
        {1, 9, 100000, 100000, 1000, "16", "20000000000000"}, // beyond 32 bits
        {1, 9, -1, 5, 1, "16", "0"},
    };
    for (const auto& c : cases) {
        ProductStore store;
        gen::HeaderImage image(c.productType);
        image.dataType(c.dataType).dims(c.x, c.y, c.z);
        store.header.set(image.bytes().data(), image.size());
        store.correct_storage();
        const auto& props = store.sections[0].properties;
        EXPECT_EQ(props.get<std::string>(STP_I_BITS), c.bits);
        EXPECT_EQ(props.get<std::string>(STP_I_PACK_BITS), c.bits);
        EXPECT_EQ(props.get<std::string>(STP_I_SIZE), c.size) << c.x << ' ' << c.y << ' ' << c.z;
    }

    ProductStore other;
    // Type 12 is an event product, whose properties correct_storage must leave as they were.
    gen::HeaderImage warn(12);
    other.header.set(warn.bytes().data(), warn.size());
    const auto before = other.sections[0].properties;
    other.correct_storage();
    EXPECT_EQ(other.sections[0].properties, before);
}

TEST(ProductStore, ResetKeepsSpecialValues)
{
    ProductStore store;
    store.threshold = 5.0;
    store.noscan = 6.0;
    // Gives reset a second section and a header type to undo. The special values are settings of
    // the store and outlive it.
    store.sections.emplace_back(10);
    store.header.setProductType("WARN");
    store.reset();
    EXPECT_EQ(store.threshold, 5.0);
    EXPECT_EQ(store.noscan, 6.0);
    EXPECT_EQ(store.sections.size(), 1u);
    EXPECT_EQ(store.header.getProductType(), "NONE");
}

TEST(ProductSection, CopiesAreIndependent)
{
    ProductSection a(4);
    std::memcpy(a.data, "\x01\x02\x03\x04", 4);
    a.properties.put("k", "v");
    ProductSection b(a);
    ASSERT_NE(b.data, a.data);
    EXPECT_EQ(std::string(b.data, 4), std::string(a.data, 4));
    b.data[0] = 9;
    b.properties.put("k", "w");
    EXPECT_EQ(a.data[0], 1);
    EXPECT_EQ(a.properties.get<std::string>("k"), "v");

    // An empty section has a null block, and its copy must have one too.
    ProductSection empty;
    ProductSection emptyCopy(empty);
    EXPECT_EQ(emptyCopy.data, nullptr);
    EXPECT_EQ(emptyCopy.size, 0u);
}

TEST(ProductSection, ResizeKeepsPrefixAndZeroFills)
{
    ProductSection s(3);
    EXPECT_EQ(std::string(s.data, 3), std::string(3, '\0'));
    std::memcpy(s.data, "abc", 3);
    // Growing keeps the first three bytes and zeroes the three new ones, shrinking cuts the tail,
    // and size 0 gives up the block and leaves a null pointer.
    s.setSize(6);
    EXPECT_EQ(std::string(s.data, 6), std::string("abc\0\0\0", 6));
    s.setSize(2);
    EXPECT_EQ(std::string(s.data, 2), "ab");
    s.setSize(0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0u);

    // A block that cannot be allocated: bad_alloc, the old block kept.
    ProductSection t(2);
    std::memcpy(t.data, "xy", 2);
    // The size may change only once the new block exists, otherwise t would claim bytes it does
    // not have.
    EXPECT_THROW(t.setSize(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
    EXPECT_EQ(t.size, 2u);
    EXPECT_EQ(std::string(t.data, 2), "xy");
}

TEST(ProductSection, GrowingTheListKeepsEverySection)
{
    std::vector<ProductSection> list;
    for (int i = 0; i < 5; ++i) {
        // When the vector outgrows its buffer, the earlier sections are rebuilt in a new one and
        // the old ones destroyed. Each section holds its own letter, so a shared or freed block
        // would show in the second loop.
        list.emplace_back(static_cast<std::size_t>(i + 1));
        std::memset(list.back().data, 'a' + i, static_cast<std::size_t>(i + 1));
        list.back().properties.put("i", i);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::string(list[i].data, list[i].size),
                  std::string(static_cast<std::size_t>(i + 1), static_cast<char>('a' + i)));
        EXPECT_EQ(list[i].properties.get<int>("i"), i);
    }
}

} // namespace
