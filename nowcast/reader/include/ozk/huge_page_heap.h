#pragma once
// A heap that grows in large steps backed by huge pages.
//
//   #include <ozk/huge_page_heap.h>      (target ozk_reader)

#include <cstddef>

namespace ozk {

// Serves blocks of up to `largestFromHeap` bytes from the heap (as far as
// the allocator allows), keeps what is freed for reuse instead of giving it
// back, grows the heap by `step` bytes at a time and asks for huge pages for
// what it grows by (transparent huge pages in "madvise" mode): fresh memory
// then costs a fault per 2 MiB, not per 4 KiB. The next blocks begin at a
// huge page: the heap's memory below it, at most 4 MiB of address space of
// which a page or two was touched, is kept aside. Without huge pages only
// the reuse remains. Done once: a later call, in this process or in a
// process forked from it, changes nothing.
void growHeapInHugePages(std::size_t step, std::size_t largestFromHeap);

} // namespace ozk
