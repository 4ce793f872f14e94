// A stand-in for brisca_reader that misbehaves on request: the first word
// of the file it is given picks how. Any other file is handed to the real
// reader, once the limits that brisca sets on its reader are in place.
//
//   crash      ends with SIGSEGV
//   hog        allocates and fills memory without end, aborts when refused
//   hang       sleeps for ever
//   spin       lowers its own CPU-time limit to one second and spins
//   garbage    sends bytes that are no raster stream, then exits 0
//   huge-plan  plans one raster of 2^32 x 2^32 cells, then waits
//   silent     exits 0 without a word
//   linger     sends a whole stream of no rasters, closes it and sleeps for ever
//
// Each misbehaviour starts after brisca's first byte, so that the limits
// are in place.

#include <ozk/raster_frames.h>
#include <ozk/raster_reader_process.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void awaitFirstByte(int flags)
{
    char byte = 0;
    if (::recv(STDIN_FILENO, &byte, 1, flags) != 1) {
        std::_Exit(4);
    }
}

bool limited(decltype(RLIMIT_CPU) resource)
{
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool limitsInPlace()
{
    return limited(RLIMIT_CPU) && (limited(RLIMIT_AS) || !ozk::kReaderAddressSpaceLimited);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    std::string word;
    std::ifstream(argv[1]) >> word;

    if (word == "crash") {
        awaitFirstByte(0);
        std::raise(SIGSEGV);
    } else if (word == "hog") {
        awaitFirstByte(0);
        std::vector<void*> blocks;
        const std::size_t size = std::size_t(64) << 20;
        for (;;) {
            void* block = std::malloc(size);
            if (block == nullptr) {
                std::abort();
            }
            std::memset(block, 1, size);
            blocks.push_back(block);
        }
    } else if (word == "hang") {
        awaitFirstByte(0);
        for (;;) {
            ::pause();
        }
    } else if (word == "spin") {
        awaitFirstByte(0);
        rlimit limit{};
        ::getrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_CPU, &limit);
        for (volatile std::uint64_t i = 0;; ++i) { }
    } else if (word == "garbage") {
        awaitFirstByte(0);
        const char text[] = "no raster stream here";
        return ::write(STDOUT_FILENO, text, sizeof text) > 0 ? 0 : 1;
    } else if (word == "huge-plan") {
        awaitFirstByte(0);
        const std::size_t side = std::size_t(1) << 32;
        ozk::FrameWriter out(STDOUT_FILENO);
        if (out.magic() && out.plan({ozk::RasterSlot{0, 2, 0, side, side}})) {
            awaitFirstByte(0);
        }
        return 0;
    } else if (word == "silent") {
        awaitFirstByte(0);
        return 0;
    } else if (word == "linger") {
        awaitFirstByte(0);
        ozk::FrameWriter out(STDOUT_FILENO);
        if (out.magic() && out.plan({})) {
            awaitFirstByte(0);
            if (out.end()) {
                ::close(STDIN_FILENO);
                ::close(STDOUT_FILENO);
                for (;;) {
                    ::pause();
                }
            }
        }
        return 0;
    }

    awaitFirstByte(MSG_PEEK);
    if (!limitsInPlace()) {
        return 3;
    }
    argv[0] = const_cast<char*>(BRISCA_READER_EXE);
    ::execv(BRISCA_READER_EXE, argv);
    return 127;
}
