#pragma once
// Precondition checks that stay active in release builds: a violated
// invariant ends the process with a message naming the condition.

#include <cstdio>
#include <cstdlib>

namespace ozk {
namespace detail {

[[noreturn]] inline void requireFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, condition);
    std::abort();
}

} // namespace detail
} // namespace ozk

#define OZK_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ::ozk::detail::requireFailed(#condition, __FILE__, __LINE__))
