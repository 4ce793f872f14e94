#include "reader_misbehaviour.h"

#include <ozk/raster_frames.h>
#include <ozk/raster_reader_process.h>
#include <ozk/reader_child.h>
#include <ozk/reader_request.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace ozk {
namespace testing {

namespace {

bool limited(decltype(RLIMIT_CPU) resource)
{
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

bool limitsInPlace()
{
    return limited(RLIMIT_CPU) && (limited(RLIMIT_AS) || !kReaderAddressSpaceLimited);
}

[[noreturn]] void sleepForEver()
{
    for (;;) {
        ::pause();
    }
}

} // namespace

int misbehaveOrServe()
{
    ReadRequest request;
    if (!awaitRequest(STDIN_FILENO, request)) {
        return 4;
    }
    std::string word;
    std::ifstream(request.path) >> word;
    FrameWriter out(STDOUT_FILENO);

    if (word == "crash") {
        std::raise(SIGSEGV);
    } else if (word == "hog") {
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
        sleepForEver();
    } else if (word == "spin") {
        rlimit limit{};
        ::getrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = 1;
        ::setrlimit(RLIMIT_CPU, &limit);
        for (volatile std::uint64_t i = 0;; ++i) { }
    } else if (word == "garbage") {
        const char text[] = "no raster stream here";
        return ::write(STDOUT_FILENO, text, sizeof text) > 0 ? 0 : 1;
    } else if (word == "huge-plan") {
        const std::size_t side = std::size_t(1) << 32;
        if (out.plan({RasterSlot{0, 2, 0, side, side}})) {
            awaitStep(STDIN_FILENO);
        }
        return 0;
    } else if (word == "silent") {
        return 0;
    } else if (word == "linger") {
        if (out.plan({}) && awaitStep(STDIN_FILENO) && out.end()) {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            sleepForEver();
        }
        return 0;
    }
    return limitsInPlace() ? serveReadRequest(request) : 3;
}

} // namespace testing
} // namespace ozk
