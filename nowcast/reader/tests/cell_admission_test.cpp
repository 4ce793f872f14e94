// The admission of work by its size in raster cells.

#include <ozk/testkit/Wait.h>

#include <ozk/cell_admission.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ozk {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using Clock = CellAdmission::Clock;

TEST(CellAdmission, SmallRequestsRunSideBySideAndALargeOneAlone)
{
    CellAdmission admission(10);
    CellAdmission::Ticket a = admission.admit(4);
    CellAdmission::Ticket b = admission.admit(3);
    CellAdmission::Ticket c = admission.admit(3);
    EXPECT_EQ(admission.admitted(), 10u);
    a.release();
    b = CellAdmission::Ticket();
    EXPECT_EQ(admission.admitted(), 3u);
    c.release();

    CellAdmission::Ticket large = admission.admit(25);
    EXPECT_EQ(admission.admitted(), 25u);
    std::thread next([&] { CellAdmission::Ticket t = admission.admit(1); });
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "one request waiting for admission"));
    EXPECT_EQ(admission.admitted(), 25u);
    large.release();
    next.join();
    EXPECT_EQ(admission.waiting(), 0u);
    EXPECT_EQ(admission.admitted(), 0u);
}

TEST(CellAdmission, RequestsWaitInArrivalOrder)
{
    CellAdmission admission(10);
    CellAdmission::Ticket first = admission.admit(6);
    std::mutex mutex;
    std::vector<CellAdmission::Ticket> held;
    auto ask = [&](std::uint64_t cells) {
        return std::thread([&, cells] {
            CellAdmission::Ticket ticket = admission.admit(cells);
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(std::move(ticket));
        });
    };
    std::thread big = ask(6);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "one request waiting for admission"));
    // Fits beside the first, but asked after the big one: waits too.
    std::thread small = ask(1);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 2; }, "two requests waiting for admission"));
    EXPECT_EQ(admission.admitted(), 6u);

    first.release();
    big.join();
    small.join();
    EXPECT_EQ(admission.admitted(), 7u);
    held.clear();
    EXPECT_EQ(admission.admitted(), 0u);
}

TEST(CellAdmission, ARequestThatFitsIsAdmittedWhateverItsDeadline)
{
    CellAdmission admission(10);
    std::optional<CellAdmission::Ticket> ticket = admission.admit(10, Clock::now() - 1s);
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(admission.admitted(), 10u);
    EXPECT_FALSE(admission.admit(1, Clock::now()).has_value());
    EXPECT_EQ(admission.waiting(), 0u);
    ticket.reset();
    EXPECT_EQ(admission.admitted(), 0u);
}

TEST(CellAdmission, ARequestPastItsDeadlineHoldsNothingAndLetsTheNextThrough)
{
    CellAdmission admission(10);
    CellAdmission::Ticket first = admission.admit(6);
    // The next must ask while the late one still waits: on a slow machine
    // that takes more patience.
    for (const std::chrono::milliseconds patience : {50ms, 500ms, 5000ms, 50000ms}) {
        std::atomic<bool> gaveUp{false};
        std::thread late([&] {
            EXPECT_FALSE(admission.admit(6, Clock::now() + patience).has_value());
            gaveUp = true;
        });
        ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1 || gaveUp; }, "the late request to ask"));
        CellAdmission::Ticket next;
        std::thread asker([&] { next = admission.admit(1); });
        bool behind = false;
        ASSERT_TRUE(waitFor(
            [&] {
                behind = behind || admission.waiting() == 2;
                return gaveUp && admission.admitted() == 7;
            },
            "the late request to leave and the next to be admitted"));
        late.join();
        asker.join();
        EXPECT_EQ(admission.waiting(), 0u);
        next.release();
        EXPECT_EQ(admission.admitted(), 6u);
        if (behind) {
            return;
        }
    }
    FAIL() << "the next request never asked before the late one's deadline";
}

} // namespace
} // namespace ozk
