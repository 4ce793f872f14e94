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

#define OZK_REQUIRE(condition) OZK_REQUIRE_NAMED(condition, #condition)

// The same, with the condition named by the given text.
#define OZK_REQUIRE_NAMED(condition, text)                                                                   \
    ((condition) ? static_cast<void>(0) : ::ozk::detail::requireFailed(text, __FILE__, __LINE__))
