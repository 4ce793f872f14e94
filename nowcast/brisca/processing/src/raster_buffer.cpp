/*
 * Both ends of a shared memory area. One class owns the memfd and reaches it by offset through
 * system calls; the other maps the same descriptor so that its user writes straight into the
 * pages. They share only the descriptor and the byte count, which the mapping side compares with
 * the real size first. Nothing here orders the two sides: a range must be written before copyOut
 * and copied before release, which discards its contents.
 */
#include "raster_buffer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ozk {
namespace detail {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

RasterBuffer::RasterBuffer(std::uint64_t bytes)
    : m_fd(::memfd_create("rasters", MFD_CLOEXEC | MFD_ALLOW_SEALING))
{
    if (m_fd.get() < 0) {
        fail("memfd_create");
    }
    if (::ftruncate(m_fd.get(), static_cast<off_t>(bytes)) != 0) {
        fail("ftruncate");
    }
    // The seals come after the sizing, because a buffer sealed against growing could no longer be
    // extended from its initial size of zero.
    if (::fcntl(m_fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        fail("F_ADD_SEALS");
    }
}

std::optional<RasterBuffer> RasterBuffer::tryMake(std::uint64_t bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && bytes > static_cast<std::uint64_t>(limit.rlim_cur))) {
        return std::nullopt;
    }
    try {
        return RasterBuffer(bytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void RasterBuffer::copyOut(std::uint64_t offset, void* to, std::size_t bytes) const
{
    char* p = static_cast<char*>(to);
    while (bytes > 0) {
        const ssize_t n = ::pread(m_fd.get(), p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // At the end of the file pread returns 0 and leaves errno alone, so a value is set for
            // fail to report.
            if (n == 0) {
                errno = EIO;
            }
            fail("pread");
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
}

void RasterBuffer::release(std::uint64_t offset, std::uint64_t bytes) const
{
    // Fails only where the reader sealed the buffer against writing: its
    // pages then go with the buffer.
    if (bytes > 0) {
        ::fallocate(m_fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(bytes));
    }
}

RasterBufferMapping::RasterBufferMapping(int fd, std::uint64_t bytes) : m_bytes(bytes)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != bytes) {
        throw std::runtime_error("raster buffer missing or of the wrong size");
    }
    // mmap refuses a length of zero. An empty buffer is valid, keeps m_data null, and the
    // destructor then unmaps nothing.
    if (bytes == 0) {
        return;
    }
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "mmap");
    }
    m_data = static_cast<char*>(data);
}

void RasterBufferMapping::populate(std::uint64_t offset, std::uint64_t bytes) const
{
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = offset / page * page;
    // Rounds outwards to whole pages, as madvise needs an aligned start, but not past the mapping.
    // With 4096-byte pages, offset 5000 and 100 bytes give 4096 to 8192, or 4096 to 6000 if the
    // buffer has 6000 bytes.
    const std::uint64_t end = std::min(m_bytes, (offset + bytes + page - 1) / page * page);
    if (end > first) {
        // Only a hint: where the kernel cannot, the pages come as written.
        ::madvise(m_data + first, end - first, MADV_POPULATE_WRITE);
    }
}

RasterBufferMapping::~RasterBufferMapping()
{
    if (m_data != nullptr) {
        ::munmap(m_data, m_bytes);
    }
}

} // namespace detail
} // namespace ozk
