#include <ozk/testkit/ScratchDir.h>

#include <ozk/input_bytes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// An impossible allocation fails with a null pointer, as it does without the
// sanitizer, so that the test of bytes that do not fit runs there too.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace ozk {
namespace {

using testing::ScratchDir;

// `n` bytes, none zero, that repeat no page: a byte missing, moved or
// read twice shows, and so does a zero tail that starts too early.
std::string pattern(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(1 + (i * 131 + i / 4093) % 255);
    }
    return bytes;
}

// A free block of the size the bytes will take, left full of non-zero bytes:
// a tail not written as zeros then shows where the allocator reuses it.
void dirtyFreeBlock(std::size_t size)
{
    void* const block = std::malloc(size + InputBytes::kZeroTail);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xa5, size + InputBytes::kZeroTail);
    std::free(block);
}

::testing::AssertionResult holds(const InputBytes& bytes, const std::string& expected)
{
    if (bytes.size() != expected.size()) {
        return ::testing::AssertionFailure() << bytes.size() << " bytes, not " << expected.size();
    }
    if (bytes.data() == nullptr) {
        return ::testing::AssertionFailure() << "no memory";
    }
    if (std::memcmp(bytes.data(), expected.data(), expected.size()) != 0) {
        return ::testing::AssertionFailure() << "other bytes";
    }
    for (std::size_t i = 0; i < InputBytes::kZeroTail; ++i) {
        if (bytes.data()[expected.size() + i] != 0) {
            return ::testing::AssertionFailure() << "tail byte " << i << " is not zero";
        }
    }
    return ::testing::AssertionSuccess();
}

// The error number `read` threw as int; 0 when it threw none.
int errorOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (int error) {
        return error;
    }
    return 0;
}

struct FileCase {
    const char* label;
    std::size_t size;
    off_t position; // of the descriptor as it is read
};

TEST(InputBytes, RegularFileIsReadWholeFromItsFirstByteWithItsZeroTail)
{
    const FileCase cases[] = {
        {"empty", 0, 0},
        {"one byte", 1, 0},
        {"one byte short of a page", 4095, 0},
        {"a page", 4096, 0},
        {"a page and a byte, positioned at its end", 4097, 4097},
        {"several pages, positioned within", 3 * 4096 + 17, 5000},
        {"64 KiB and a byte, positioned past its end", (1 << 16) + 1, 1 << 20},
        {"an 8 MiB raster and a bit", (std::size_t(8) << 20) + 5, 0},
    };
    ScratchDir dir;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("input");
        const std::string expected = pattern(c.size);
        testing::writeFile(path, expected);

        const int fd = InputBytes::open(path);
        ASSERT_EQ(::lseek(fd, c.position, SEEK_SET), c.position);
        dirtyFreeBlock(c.size);
        EXPECT_TRUE(holds(InputBytes::of(fd), expected));
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
        ::close(fd);

        dirtyFreeBlock(c.size);
        EXPECT_TRUE(holds(InputBytes::read(path), expected));
    }
}

enum class Stream { Pipe, Fifo };

struct StreamCase {
    const char* label;
    Stream kind;
    std::size_t size;
    std::size_t piece; // written at a time
};

// The read end of a stream whose writer, run by `writer`, writes `bytes`
// in pieces and closes. A FIFO is opened for reading before it has a writer.
int openStream(const StreamCase& c, const ScratchDir& dir, const std::string& bytes, std::thread& writer)
{
    int readEnd = -1;
    std::function<int()> openWriteEnd;
    if (c.kind == Stream::Pipe) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return -1;
        }
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        readEnd = ends[0];
        openWriteEnd = [fd = ends[1]] { return fd; };
    } else {
        const std::string path = dir.file("fifo");
        ::unlink(path.c_str());
        if (::mkfifo(path.c_str(), 0600) != 0) {
            return -1;
        }
        readEnd = InputBytes::open(path);
        openWriteEnd = [path] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); };
    }
    writer = std::thread([openWriteEnd, &bytes, piece = c.piece] {
        const int fd = openWriteEnd();
        for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
            if (n < 0 && errno != EINTR) {
                break;
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        ::close(fd);
    });
    return readEnd;
}

TEST(InputBytes, StreamIsReadToItsEndWithItsZeroTail)
{
    // A reader that fails closes its end: the writer's next write fails
    // instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    const StreamCase cases[] = {
        {"empty pipe", Stream::Pipe, 0, 1},
        {"pipe of one byte", Stream::Pipe, 1, 1},
        {"pipe filling the first block exactly", Stream::Pipe, 1 << 16, 4096},
        {"pipe of several blocks in odd pieces", Stream::Pipe, 300001, 777},
        {"FIFO whose writer writes nothing", Stream::Fifo, 0, 1},
        {"FIFO of several blocks", Stream::Fifo, 200000, 65536},
    };
    ScratchDir dir;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string expected = pattern(c.size);
        std::thread writer;
        const int fd = openStream(c, dir, expected, writer);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        dirtyFreeBlock(c.size);
        InputBytes bytes;
        EXPECT_NO_THROW(bytes = InputBytes::of(fd));
        EXPECT_TRUE(holds(bytes, expected));
        ::close(fd);
        writer.join();
    }
}

TEST(InputBytes, FailuresThrowTheErrorNumberOrBadAlloc)
{
    ScratchDir dir;
    testing::writeFile(dir.file("file"), "bytes");
    struct ErrorCase {
        const char* label;
        std::function<void()> read;
        int error;
    };
    const ErrorCase cases[] = {
        {"missing file", [&] { InputBytes::read(dir.file("missing")); }, ENOENT},
        {"directory", [&] { InputBytes::read(dir.path()); }, EISDIR},
        {"closed descriptor", [] { InputBytes::of(-1); }, EBADF},
        {"file open for writing only",
         [&] {
             const int fd = ::open(dir.file("file").c_str(), O_WRONLY | O_CLOEXEC);
             try {
                 InputBytes::of(fd);
             } catch (...) {
                 ::close(fd);
                 throw;
             }
             ::close(fd);
         },
         EBADF},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(errorOf(c.read), c.error);
    }

    // A file larger than any address space (sparse, in memory).
    const int huge = ::memfd_create("huge", MFD_CLOEXEC);
    ASSERT_GE(huge, 0);
    ASSERT_EQ(::ftruncate(huge, off_t(1) << 60), 0) << std::strerror(errno);
    EXPECT_THROW(InputBytes::of(huge), std::bad_alloc);
    ::close(huge);
}

} // namespace
} // namespace ozk
