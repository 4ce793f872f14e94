// The heap of a process that runs one estimate and exits.
#pragma once

#include <cstddef>

namespace ozk {

// Serves the estimate's rasters and work arrays from one heap that is never
// given back, backed by huge pages where the kernel grants them on request
// (transparent huge pages in "madvise" mode): a 1024 x 1024 estimate touches
// about 160 MB of fresh memory, and faulting it in 4 KiB pages costs as much
// as a third of the run. Without huge pages only the reuse remains.
void prepareEstimateHeap();

// Faults in the next `bytes` of the heap (at most what it grew by), which
// the next blocks take, in one call: done while the readers work, the
// rasters then land in memory already there. Only a hint.
void faultInEstimateHeap(std::size_t bytes);

} // namespace ozk
