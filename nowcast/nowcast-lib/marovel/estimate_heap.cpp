#include "estimate_heap.h"

#include <ozk/huge_page_heap.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace ozk {

namespace {
// Address space the heap grows by at once, about three estimates at 1024 x 1024;
// pages never touched take no memory.
constexpr std::size_t kHeapStep = std::size_t{512} << 20;
// Every array of an estimate comes from the heap, none from a mapping of its own.
constexpr std::size_t kLargestFromHeap = std::size_t{1} << 30;
constexpr std::uintptr_t kPage = 4096;
} // namespace

void prepareEstimateHeap()
{
    growHeapInHugePages(kHeapStep, kLargestFromHeap);
}

void faultInEstimateHeap(std::size_t bytes)
{
    bytes = std::min(bytes, kHeapStep);
    if (bytes < kPage) {
        return;
    }
    // Freed at once, the block goes back to the top of the heap, where the
    // next blocks come from.
    void* const block = std::malloc(bytes);
    if (block == nullptr) {
        return;
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
    std::free(block);
}

} // namespace ozk
