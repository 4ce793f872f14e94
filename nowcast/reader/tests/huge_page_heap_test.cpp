// The heap that grows in huge pages: the blocks that follow its growth are
// untouched until used and lie wholly in huge pages, none in 4 KiB pages,
// where the kernel grants them; it grows once.

#include <ozk/huge_page_heap.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace ozk {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
constexpr std::size_t kMiB = std::size_t{1} << 20;

bool hugePagesNever()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return !std::getline(mode, line) || line.find("[never]") != std::string::npos;
}

// The AnonHugePages of the mappings that overlap [from, to), in bytes.
std::size_t hugeBytesOfMappingsIn(std::uintptr_t from, std::uintptr_t to)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool overlaps = false;
    std::size_t total = 0;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            overlaps = start < to && from < end;
        } else if (overlaps && line.rfind("AnonHugePages:", 0) == 0) {
            total += std::stoul(line.substr(std::strlen("AnonHugePages:"))) * 1024;
        }
    }
    return total;
}

// In a fresh process, whose heap has not grown yet: 0 when a block taken
// after the growth (and a second call, which changes nothing) is untouched
// until written, and then lies in huge pages, all the 2 MiB it spans (or
// the kernel granted none).
int placementAfterGrowth(std::size_t step)
{
    growHeapInHugePages(step, std::size_t{1} << 30);
    const void* const end = ::sbrk(0);
    growHeapInHugePages(step, std::size_t{1} << 30);
    if (::sbrk(0) != end) {
        return 4;
    }
    constexpr std::size_t kBytes = 7 * kMiB;
    void* const block = std::malloc(kBytes);
    if (block == nullptr) {
        return 1;
    }
    // Nothing of it is in memory before it is written (but the huge page
    // that holds the header of the block after it): a huge page touched
    // before would be shared with any process forked in between.
    const auto page = (reinterpret_cast<std::uintptr_t>(block) + 4095) & ~std::uintptr_t{4095};
    const auto lastHugePage = (reinterpret_cast<std::uintptr_t>(block) + kBytes) & ~(kHugePage - 1);
    std::vector<unsigned char> resident((lastHugePage - page) / 4096);
    if (::mincore(reinterpret_cast<void*>(page), lastHugePage - page, resident.data()) != 0) {
        return 1;
    }
    for (const unsigned char pageResident : resident) {
        if (pageResident & 1) {
            return 3;
        }
    }
    // Written through a volatile pointer: the block is never read, and a
    // plain fill of it may be left out.
    for (std::size_t at = 0; at < kBytes; at += 4096) {
        static_cast<volatile char*>(block)[at] = 1;
    }
    const auto from = reinterpret_cast<std::uintptr_t>(block) & ~(kHugePage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(block) + kBytes + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t huge = hugeBytesOfMappingsIn(from, to);
    return huge == 0 || huge >= to - from ? 0 : 2;
}

TEST(HugePageHeap, BlocksAfterTheGrowthLieInHugePages)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not use the heap";
#endif
    if (hugePagesNever()) {
        GTEST_SKIP() << "transparent huge pages are off";
    }
    for (const std::size_t step : {64 * kMiB, 512 * kMiB}) {
        EXPECT_EXIT(std::exit(placementAfterGrowth(step)), ::testing::ExitedWithCode(0), "") << step;
    }
}

} // namespace
} // namespace ozk
