#include "estimate_heap.h"

#include <ozk/huge_page_heap.h>

#include <cstddef>

namespace ozk {

namespace {
// Address space the heap grows by at once, about three estimates at 1024 x 1024;
// pages never touched take no memory.
constexpr std::size_t kHeapStep = std::size_t{512} << 20;
// Every array of an estimate comes from the heap, none from a mapping of its own.
constexpr std::size_t kLargestFromHeap = std::size_t{1} << 30;
} // namespace

void prepareEstimateHeap()
{
    growHeapInHugePages(kHeapStep, kLargestFromHeap);
}

} // namespace ozk
