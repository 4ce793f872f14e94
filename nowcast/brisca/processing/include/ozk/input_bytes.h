#pragma once
// The bytes of one input file, held in memory of the process's own (a
// block of malloc): a regular file read whole, or all that a stream (a
// pipe, a FIFO, a device) held until its end. Opening a NetCDF file from
// memory needs no path, and no access to the file system once the bytes are
// held.
//
//   #include <ozk/input_bytes.h>         (target ozk_netcdf_raster)

#include <cstddef>
#include <string>

namespace ozk {

class InputBytes {
public:
    // Zero bytes that follow the last byte, readable.
    static constexpr std::size_t kZeroTail = 4096;

    // No bytes.
    InputBytes() = default;
    // The bytes of the open descriptor `fd`, which stays open: a regular
    // file from its first byte, whatever its position, up to the size it has
    // at the call (a file that grows meanwhile is read that far, one that
    // shrinks to its new end); anything else is read to its end, waiting as
    // long as it takes. A FIFO without a writer is waited for until one has
    // come. kZeroTail zero bytes follow them. Throws the error number (as
    // int, as the NetCDF library reports a failed open) when the bytes
    // cannot be had, and std::bad_alloc when they do not fit.
    static InputBytes of(int fd);
    // The descriptor of the file at `path`, opened for reading without
    // waiting for a FIFO's writer, close-on-exec. Throws the error number
    // (as int) when it cannot be opened.
    static int open(const std::string& path);
    // The bytes of the file at `path`: open, then of.
    static InputBytes read(const std::string& path);

    InputBytes(InputBytes&& other) noexcept;
    InputBytes& operator=(InputBytes&& other) noexcept;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes();

    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    // Room for `capacity` bytes and the zero tail.
    void reserve(std::size_t capacity);
    void readFile(int fd, std::size_t size);
    void readStream(int fd);

    char* m_data = nullptr; // a block of malloc
    std::size_t m_size = 0;
};

} // namespace ozk
