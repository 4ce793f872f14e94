#include <ozk/huge_page_heap.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ozk {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

int asOption(std::size_t bytes)
{
    return bytes > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}
} // namespace

void growHeapInHugePages(std::size_t step, std::size_t largestFromHeap)
{
    mallopt(M_MMAP_THRESHOLD, asOption(largestFromHeap));
    mallopt(M_TRIM_THRESHOLD, asOption(largestFromHeap));
    mallopt(M_TOP_PAD, asOption(step));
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
