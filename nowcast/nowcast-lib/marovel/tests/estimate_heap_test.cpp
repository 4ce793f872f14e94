// marovel's estimate heap: blocks faulted in ahead are resident before they
// are touched.

#include "../estimate_heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace ozk {
namespace {

// The share of the whole pages of [block, block + bytes) that are resident.
double residentShare(const void* block, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    std::vector<unsigned char> pages((end - start) / page);
    if (::mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0) {
        return -1;
    }
    std::size_t resident = 0;
    for (unsigned char p : pages) {
        resident += p & 1;
    }
    return double(resident) / double(pages.size());
}

TEST(EstimateHeap, NextBlocksAreResidentOnceFaultedIn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not hand a freed block out again";
#endif
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    prepareEstimateHeap();
    faultInEstimateHeap(16 * kMiB);
    void* const faulted = std::malloc(8 * kMiB);
    void* const beyond = std::malloc(64 * kMiB);
    ASSERT_NE(faulted, nullptr);
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(residentShare(faulted, 8 * kMiB), 1.0);
    // Past the 16 MiB faulted in, the heap's fresh memory is not resident.
    EXPECT_LT(residentShare(beyond, 64 * kMiB), 0.5);
    std::free(beyond);
    std::free(faulted);
}

} // namespace
} // namespace ozk
