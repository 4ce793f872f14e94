/*
 * Loads the whole content of a file or stream into one heap buffer with kZeroTail zero bytes
 * behind it. read() opens a path and hands the descriptor to of(), which fills the buffer by
 * readFile() for a regular file and by readStream() for any other kind, both through reserve().
 * System failures leave as a thrown int holding the errno, a lack of memory as std::bad_alloc. A
 * move hands the buffer over and leaves its source empty.
 */
#include <ozk/input_bytes.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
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
    if (S_ISREG(info.st_mode)) {
        bytes.readFile(fd, static_cast<std::size_t>(info.st_size));
    } else {
        bytes.readStream(fd);
    }
    // Written last, because only now is m_size final: a file that shrank ends before the reserved
    // capacity. There is room in either case, as reserve() adds kZeroTail to what it is asked for.
    std::memset(bytes.m_data + bytes.m_size, 0, kZeroTail);
    return bytes;
}

void InputBytes::reserve(std::size_t capacity)
{
    if (capacity > SIZE_MAX - kZeroTail) {
        throw std::bad_alloc();
    }
    // On failure realloc leaves the old block alone, so m_data still owns it and the destructor
    // frees it.
    void* const grown = std::realloc(m_data, capacity + kZeroTail);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    m_data = static_cast<char*>(grown);
}

void InputBytes::readFile(int fd, std::size_t size)
{
    // Read, not mapped: the first touch of each page of a file's mapping
    // costs more than reading the whole file into the heap.
    reserve(size);
    while (m_size < size) {
        // Reads by offset, so the descriptor's own position neither matters nor moves.
        const ssize_t n = ::pread(fd, m_data + m_size, size - m_size, static_cast<off_t>(m_size));
        if (n == 0) {
            break; // shrunk
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        m_size += static_cast<std::size_t>(n);
    }
}

void InputBytes::readStream(int fd)
{
    std::size_t capacity = 0;
    for (;;) {
        if (m_size == capacity) {
            // Grows from 0 to 65536, then 131072 and so on. A full buffer must grow before the
            // read: asked for 0 bytes, read() returns 0, which would pass for the end of the
            // stream.
            capacity = std::max(capacity * 2, std::size_t(1) << 16);
            reserve(capacity);
        }
        awaitBytes(fd);
        const ssize_t n = ::read(fd, m_data + m_size, capacity - m_size);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            failWith(errno);
        }
        m_size += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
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
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept
{
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

InputBytes::~InputBytes()
{
    std::free(m_data);
}

} // namespace ozk
