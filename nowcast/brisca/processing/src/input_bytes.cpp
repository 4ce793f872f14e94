#include <ozk/input_bytes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ozk {

namespace {

[[noreturn]] void failWith(int error)
{
    throw error;
}

// Waits until `fd` has bytes or is at its end. A FIFO opened before it had
// a writer is neither until a writer came.
void awaitBytes(int fd)
{
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) {
            failWith(errno);
        }
    }
}

} // namespace

InputBytes InputBytes::of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        failWith(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        failWith(EISDIR);
    }
    InputBytes bytes;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.map(fd, static_cast<std::size_t>(info.st_size));
        return bytes;
    }
    std::size_t capacity = 0;
    for (;;) {
        if (bytes.m_size + kZeroTail >= capacity) {
            capacity = std::max(capacity * 2, std::size_t(1) << 16);
            void* const grown = std::realloc(bytes.m_data, capacity);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            bytes.m_data = static_cast<char*>(grown);
        }
        if (S_ISREG(info.st_mode)) {
            break; // empty
        }
        awaitBytes(fd);
        const ssize_t n = ::read(fd, bytes.m_data + bytes.m_size, capacity - kZeroTail - bytes.m_size);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            failWith(errno);
        }
        bytes.m_size += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::memset(bytes.m_data + bytes.m_size, 0, kZeroTail);
    return bytes;
}

void InputBytes::map(int fd, std::size_t size)
{
    // The file over the first pages of a zeroed region one tail longer: the
    // zeros after its end come from the file's last page and from the
    // region, never from beyond a page of the file (which would fault).
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = (size + page - 1) / page * page + kZeroTail;
    void* const region =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        failWith(errno);
    }
    if (::mmap(region, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        const int error = errno;
        ::munmap(region, length);
        failWith(error);
    }
    m_data = static_cast<char*>(region);
    m_size = size;
    m_mapping = length;
}

int InputBytes::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failWith(errno);
    }
    return fd;
}

InputBytes InputBytes::read(const std::string& path)
{
    const int fd = open(path);
    try {
        InputBytes bytes = of(fd);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

InputBytes::InputBytes(InputBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapping(std::exchange(other.m_mapping, 0))
{
}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapping = std::exchange(other.m_mapping, 0);
    }
    return *this;
}

InputBytes::~InputBytes()
{
    release();
}

void InputBytes::release()
{
    if (m_mapping != 0) {
        ::munmap(m_data, m_mapping);
    } else {
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = 0;
    m_mapping = 0;
}

} // namespace ozk
