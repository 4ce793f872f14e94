#include "estimate_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace ozk {

namespace {
// Address space the heap grows by at once, about three estimates at 1024 x 1024;
// pages never touched take no memory.
constexpr std::size_t kHeapStep = std::size_t{512} << 20;
// Every array of an estimate comes from the heap, none from a mapping of its own.
constexpr int kLargestFromHeap = 1 << 30;
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
} // namespace

void prepareEstimateHeap()
{
    mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
    mallopt(M_TRIM_THRESHOLD, kLargestFromHeap);
    mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    void* const start = sbrk(0);
    if (start == reinterpret_cast<void*>(-1))
        return;
    const auto before = reinterpret_cast<std::uintptr_t>(start);
    // Larger than what is left of the heap, so that it grows by the step now
    // (volatile: the pair of calls must not be optimised away).
    void* volatile block = std::malloc(kHugePage);
    std::free(block);
    void* const end = sbrk(0);
    if (end == reinterpret_cast<void*>(-1))
        return;
    const auto after = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t first = (before + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = after & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace ozk
