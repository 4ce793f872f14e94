#pragma once
// The reader's buffer for one raster: an anonymous mapping, in huge pages
// where the kernel has them, from which its caller copies each raster
// (process_vm_readv). Made only once the caller has admitted the plan.

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace ozk {
namespace detail {

// A buffer that could not be mapped: "mmap: " and the error's text.
class MapFailure : public std::system_error {
public:
    explicit MapFailure(int error) : std::system_error(error, std::generic_category(), "mmap") { }
};

class RasterBuffer {
public:
    // Room for `bytes`; throws MapFailure when it cannot be mapped.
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
