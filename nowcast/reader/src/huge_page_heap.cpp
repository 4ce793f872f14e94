#include <ozk/huge_page_heap.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ozk {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
// The allocator's block header: the size of the block before and its own,
// a word each. A block of n bytes takes n plus one word, rounded up to two
// words; the next block's header follows it.
constexpr std::uintptr_t kWord = sizeof(std::size_t);

int asOption(std::size_t bytes)
{
    return bytes > std::size_t(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

std::uintptr_t roundUp(std::uintptr_t address)
{
    return (address + kHugePage - 1) & ~(kHugePage - 1);
}

// `block`, the first block of the top of the heap, is resized in place and
// kept, so that the heap's next block begins at `boundary` and its header
// lies just below. It is given back instead if it lies elsewhere or the
// allocator moves it.
void keepUpTo(void* block, std::uintptr_t boundary)
{
    const auto header = reinterpret_cast<std::uintptr_t>(block) - 2 * kWord;
    const std::uintptr_t nextHeader = boundary - 2 * kWord;
    if (nextHeader <= header + 4 * kWord || nextHeader - header > 3 * kHugePage) {
        std::free(block);
        return;
    }
    void* const kept = std::realloc(block, nextHeader - header - kWord);
    if (kept == nullptr) {
        std::free(block);
    } else if (reinterpret_cast<std::uintptr_t>(kept) != header + 2 * kWord) {
        std::free(kept);
    }
}
} // namespace

void growHeapInHugePages(std::size_t step, std::size_t largestFromHeap)
{
    // Inherited by a forked process, which then touches none of the heap.
    static bool grown = false;
    if (grown) {
        return;
    }
    grown = true;
    mallopt(M_MMAP_THRESHOLD, asOption(largestFromHeap));
    mallopt(M_TRIM_THRESHOLD, asOption(largestFromHeap));
    void* const start = sbrk(0);
    if (start == reinterpret_cast<void*>(-1))
        return;
    const auto before = reinterpret_cast<std::uintptr_t>(start);
    // Larger than what is left of the heap, so that it grows now, by the step
    // and the part kept aside below; it comes from the top of the heap.
    mallopt(M_TOP_PAD, asOption(step + 2 * kHugePage));
    void* const block = std::malloc(kHugePage);
    mallopt(M_TOP_PAD, asOption(step));
    void* const end = sbrk(0);
    if (block == nullptr || end == reinterpret_cast<void*>(-1)) {
        std::free(block);
        return;
    }
    const auto after = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t first = roundUp(before);
    const std::uintptr_t last = after & ~(kHugePage - 1);
    // Growing wrote the header of the new top of the heap right behind the
    // block, before the advice: the 2 MiB around it stay in 4 KiB pages. The
    // next block begins at the huge page after it, untouched: a process
    // forked now shares none of it, and a huge page written after the fork
    // would be split and copied 4 KiB at a time.
    const std::uintptr_t topHeaderEnd = reinterpret_cast<std::uintptr_t>(block) + kHugePage + 2 * kWord;
    const std::uintptr_t hugeFrom = std::max(first, roundUp(topHeaderEnd));
    if (last <= hugeFrom) {
        std::free(block);
        return;
    }
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    keepUpTo(block, hugeFrom);
}

} // namespace ozk
