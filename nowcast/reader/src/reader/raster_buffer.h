#pragma once
// The reader's buffer for one raster: an anonymous mapping, in huge pages
// where the kernel has them, from which its caller copies each raster
// (process_vm_readv). Made only once the caller has admitted the plan.

#include <cstddef>
#include <cstdint>

namespace ozk {
namespace detail {

class RasterBuffer {
public:
    // Room for `bytes`; throws std::system_error when it cannot be mapped.
    explicit RasterBuffer(std::uint64_t bytes);
    ~RasterBuffer();
    RasterBuffer(const RasterBuffer&) = delete;
    RasterBuffer& operator=(const RasterBuffer&) = delete;

    double* data() const { return m_data; }

private:
    void* m_mapping = nullptr;
    std::size_t m_length = 0;
    double* m_data = nullptr;
};

} // namespace detail
} // namespace ozk
