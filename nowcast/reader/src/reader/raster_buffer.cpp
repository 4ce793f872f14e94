#include "reader/raster_buffer.h"

#include <cerrno>
#include <sys/mman.h>

namespace ozk {
namespace detail {

namespace {
// A huge page: a raster of megabytes takes a few faults, not thousands.
constexpr std::uintptr_t kHugePage = std::uintptr_t(1) << 21;
} // namespace

RasterBuffer::RasterBuffer(std::uint64_t bytes)
{
    if (bytes == 0) {
        return;
    }
    const std::size_t rounded = static_cast<std::size_t>((bytes + kHugePage - 1) & ~(kHugePage - 1));
    m_length = rounded + kHugePage;
    m_mapping = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_mapping == MAP_FAILED) {
        m_mapping = nullptr;
        throw MapFailure(errno);
    }
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(m_mapping) + kHugePage - 1) & ~(kHugePage - 1);
    m_data = reinterpret_cast<double*>(aligned);
    // Only a hint: without huge pages the buffer works all the same.
    ::madvise(m_data, rounded, MADV_HUGEPAGE);
}

RasterBuffer::~RasterBuffer()
{
    if (m_mapping != nullptr) {
        ::munmap(m_mapping, m_length);
    }
}

} // namespace detail
} // namespace ozk
