#pragma once
// Waiting for a condition with a deadline. A test that waits passes as soon
// as the condition holds; when the deadline passes it fails and says what it
// waited for, instead of hanging until the test runner's timeout.
//
//   ASSERT_TRUE(waitFor([&] { return queue.size() == 2; }, "two queued requests"));

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace ozk {
namespace testing {

// Long enough for any condition of these tests on a loaded 2-core machine,
// short enough that a fault fails the test well within the runner's timeout.
constexpr std::chrono::milliseconds kGenerousDeadline{std::chrono::seconds(60)};

// Polls `condition` every millisecond until it holds or `limit` passes.
template <typename Condition>
::testing::AssertionResult waitFor(Condition&& condition, const std::string& what,
                                   std::chrono::milliseconds limit = kGenerousDeadline)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "gave up after " << limit.count() << " ms waiting for " << what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

} // namespace testing
} // namespace ozk
