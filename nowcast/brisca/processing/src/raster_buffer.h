#pragma once
// The buffer through which a reader child hands over its rasters: a memfd
// that the caller creates with the size of the admitted plan and seals
// against shrinking and growing before the reader gets it, so that neither
// side can meet a page beyond its end. Only the reader maps it; the caller
// copies each raster out once the reader has written it, and gives its
// pages back.
//
// The file-size limit (RLIMIT_FSIZE) bounds a memfd's size too: a caller
// whose limit is below the plan gets no buffer, and the rasters come in the
// stream instead.

#include "owned_child.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ozk {
namespace detail {

// The caller's side.
class RasterBuffer {
public:
    // Throws std::system_error when the memfd cannot be made or sealed.
    explicit RasterBuffer(std::uint64_t bytes);
    // None where this process's file-size limit is below `bytes` (sizing
    // the memfd would fail, with SIGXFSZ) or the memfd cannot be made.
    static std::optional<RasterBuffer> tryMake(std::uint64_t bytes);

    int fd() const { return m_fd.get(); }
    // Copies `bytes` from `offset` into `to`.
    void copyOut(std::uint64_t offset, void* to, std::size_t bytes) const;
    // Gives back the memory of the range; the range then reads as zeros.
    void release(std::uint64_t offset, std::uint64_t bytes) const;

private:
    UniqueFd m_fd;
};

// The reader's side: the whole buffer mapped for writing, unmapped on
// destruction.
class RasterBufferMapping {
public:
    // Throws std::runtime_error when `fd` is not a buffer of `bytes` or
    // cannot be mapped.
    RasterBufferMapping(int fd, std::uint64_t bytes);
    ~RasterBufferMapping();
    RasterBufferMapping(const RasterBufferMapping&) = delete;
    RasterBufferMapping& operator=(const RasterBufferMapping&) = delete;

    double* at(std::uint64_t offset) const { return reinterpret_cast<double*>(m_data + offset); }
    // Maps the pages of a range for writing at once, rather than page by
    // page as they are first written.
    void populate(std::uint64_t offset, std::uint64_t bytes) const;

private:
    char* m_data = nullptr;
    std::uint64_t m_bytes = 0;
};

} // namespace detail
} // namespace ozk
