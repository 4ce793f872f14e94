// The admission of work by its size in raster cells.

#include <ozk/testkit/Wait.h>

#include <ozk/cell_admission.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace ozk {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using Clock = CellAdmission::Clock;

// One request asked from a thread of its own, which keeps its ticket.
class Request {
public:
    // The thread starts asking as soon as the object is built. A test that needs a fixed arrival
    // order must therefore see this request counted in waiting() before it makes the next one.
    Request(CellAdmission& admission, std::uint64_t cells)
        : m_thread([this, &admission, cells] {
              // Blocks without m_mutex held, so that admitted() can be polled while the request is
              // still in line.
              CellAdmission::Ticket ticket = admission.admit(cells);
              std::lock_guard<std::mutex> lock(m_mutex);
              m_ticket = std::move(ticket);
              m_admitted = true;
          })
    { }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    // Joins the thread, so it returns only once the request has been admitted. A test must free
    // enough cells before a Request leaves scope, or the destructor waits forever.
    ~Request() { release(); }

    bool admitted() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_admitted;
    }
    // Waits for the admission, and gives the cells back.
    void release()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Needs no lock, as the joined thread was the only other user of m_ticket. A second call,
        // such as the destructor's after an explicit release(), finds no thread to join and a
        // ticket already released.
        m_ticket.release();
    }

private:
    mutable std::mutex m_mutex;
    CellAdmission::Ticket m_ticket;
    bool m_admitted = false;
    // Declared last, so that the mutex, the ticket and the flag its function uses are constructed
    // before it starts.
    std::thread m_thread;
};

// The tickets of `count` requests of `cells` each, admitted at once.
std::vector<CellAdmission::Ticket> admitAtOnce(CellAdmission& admission, std::uint64_t cells, int count)
{
    std::vector<CellAdmission::Ticket> tickets;
    for (int i = 0; i < count; ++i) {
        // With a deadline of now a request that does not fit comes back empty instead of blocking,
        // and value() then throws, which fails the test rather than hanging it.
        tickets.push_back(admission.admit(cells, Clock::now()).value());
    }
    return tickets;
}

// The pool of 10 is filled by 4 + 3 + 3. A request for 25, more than the pool can ever hold, is
// admitted once nothing else is, and is counted in full.
TEST(CellAdmission, SmallRequestsRunSideBySideAndALargeOneAlone)
{
    CellAdmission admission(10);
    CellAdmission::Ticket a = admission.admit(4);
    CellAdmission::Ticket b = admission.admit(3);
    CellAdmission::Ticket c = admission.admit(3);
    EXPECT_EQ(admission.admitted(), 10u);
    a.release();
    // Assigning an empty ticket over a held one gives its cells back just as release() does: 10 -
    // 4 - 3 leaves the 3 of c.
    b = CellAdmission::Ticket();
    EXPECT_EQ(admission.admitted(), 3u);
    c.release();

    CellAdmission::Ticket large = admission.admit(25);
    EXPECT_EQ(admission.admitted(), 25u);
    // The ticket is local to the thread, so its one cell is back by the time join() returns.
    std::thread next([&] { CellAdmission::Ticket t = admission.admit(1); });
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "one request waiting for admission"));
    EXPECT_EQ(admission.admitted(), 25u);
    large.release();
    next.join();
    EXPECT_EQ(admission.waiting(), 0u);
    EXPECT_EQ(admission.admitted(), 0u);
}

// With 6 of 10 cells held, another 6 must wait, and the 1 behind it waits too although 6 + 1 would
// fit. This keeps a stream of small requests from holding up a large one without end.
TEST(CellAdmission, RequestsWaitInArrivalOrder)
{
    CellAdmission admission(10);
    CellAdmission::Ticket first = admission.admit(6);
    std::mutex mutex;
    std::vector<CellAdmission::Ticket> held;
    // The tickets outlive their threads in `held`, so the cells still count as admitted after the
    // joins: 6 + 1 = 7.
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
    // The pool is full and the deadline is already here, so the request is refused at once and
    // must not stay counted in the line.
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
        // Set once the late request has returned empty-handed. The waits below need it, because
        // the late request may come and go between two polls.
        std::atomic<bool> gaveUp{false};
        std::thread late([&] {
            EXPECT_FALSE(admission.admit(6, Clock::now() + patience).has_value());
            gaveUp = true;
        });
        ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1 || gaveUp; }, "the late request to ask"));
        // Written by the asker's thread and kept outside it, so that its cell is still held when
        // the wait below looks for 6 + 1 = 7. It is touched here again only after the join.
        CellAdmission::Ticket next;
        std::thread asker([&] { next = admission.admit(1); });
        bool behind = false;
        ASSERT_TRUE(waitFor(
            [&] {
                // Remembers whether any poll saw both requests in line. Without that, the next one
                // may have asked after the late one left, and its admission would prove nothing
                // about being let through.
                behind = behind || admission.waiting() == 2;
                return gaveUp && admission.admitted() == 7;
            },
            "the late request to leave and the next to be admitted"));
        late.join();
        asker.join();
        EXPECT_EQ(admission.waiting(), 0u);
        next.release();
        EXPECT_EQ(admission.admitted(), 6u);
        // The order under test was seen, so this round counts. Otherwise the next round gives the
        // late request ten times the patience.
        if (behind) {
            return;
        }
    }
    FAIL() << "the next request never asked before the late one's deadline";
}

// The main pool of 16 is filled first, so a further request can come only from the reserve. It
// must be no larger than the small size, by default a quarter of the reserve (8 / 4 = 2), and must
// also fit in the reserve: with a small size of 20, 8 cells pass and 9 do not.
TEST(CellAdmission, OnlySmallRequestsAreAdmittedFromTheReserve)
{
    struct Case {
        const char* what;
        std::uint64_t reserve;
        std::optional<std::uint64_t> smallRequest; // none: the default
        std::uint64_t cells;
        bool admitted;
    };
    const Case cases[] = {
        {"a quarter of the reserve", 8, std::nullopt, 2, true},
        {"more than a quarter of the reserve", 8, std::nullopt, 3, false},
        {"the small size given", 8, 5, 5, true},
        {"more than the small size given", 8, 5, 6, false},
        {"the whole reserve, small", 8, 20, 8, true},
        {"more than the reserve, small", 8, 20, 9, false},
        {"one cell, no reserve", 0, std::nullopt, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<CellAdmission> admission;
        // The third argument is left out where the case gives none, so that the constructor's own
        // default is what gets tested.
        if (c.smallRequest) {
            admission.emplace(16, c.reserve, *c.smallRequest);
        } else {
            admission.emplace(16, c.reserve);
        }
        CellAdmission::Ticket whole = admission->admit(16);
        std::optional<CellAdmission::Ticket> ticket = admission->admit(c.cells, Clock::now());
        EXPECT_EQ(ticket.has_value(), c.admitted);
        const std::uint64_t fromReserve = c.admitted ? c.cells : 0;
        EXPECT_EQ(admission->admittedFromReserve(), fromReserve);
        EXPECT_EQ(admission->admitted(), 16 + fromReserve);
        EXPECT_EQ(admission->waiting(), 0u);
        ticket.reset();
        EXPECT_EQ(admission->admitted(), 16u);
    }
}

// The waiting 16 cannot use the reserve, so a small request of 2 passes it without upsetting the
// line. Cells held from the reserve do not keep the large request out of the main pool either: it
// gets its 16 while the 2 are still out, 18 in all.
TEST(CellAdmission, ASmallRequestPassesLargeOnesThatHoldAndWaitForThePool)
{
    CellAdmission admission(16, 8);
    CellAdmission::Ticket whole = admission.admit(16);
    Request large(admission, 16);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "the large request waiting"));

    std::optional<CellAdmission::Ticket> small = admission.admit(2, Clock::now());
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(admission.admittedFromReserve(), 2u);
    EXPECT_EQ(admission.admitted(), 18u);
    EXPECT_EQ(admission.waiting(), 1u);

    whole.release();
    ASSERT_TRUE(waitFor([&] { return large.admitted(); }, "the large request admitted"));
    EXPECT_EQ(admission.admitted(), 18u);
    small.reset();
    EXPECT_EQ(admission.admittedFromReserve(), 0u);
    EXPECT_EQ(admission.admitted(), 16u);
}

// Four requests of 2 use up the reserve of 8 and one of 16 the main pool, 24 in all. Two more
// small ones then queue, and each is served by whichever pool frees cells first.
TEST(CellAdmission, ASmallRequestBeyondTheReserveWaitsForEitherPool)
{
    CellAdmission admission(16, 8);
    CellAdmission::Ticket whole = admission.admit(16);
    std::vector<CellAdmission::Ticket> reserved = admitAtOnce(admission, 2, 4);
    EXPECT_EQ(admission.admittedFromReserve(), 8u);

    Request fifth(admission, 2);
    // The fifth must be in line before the sixth asks, as the checks below depend on which of them
    // is first.
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "the fifth small request waiting"));
    Request sixth(admission, 2);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 2; }, "the sixth small request waiting"));
    EXPECT_EQ(admission.admitted(), 24u);

    // Reserve cells come back: the first small one in line takes them.
    reserved.pop_back();
    ASSERT_TRUE(waitFor([&] { return fifth.admitted(); }, "the fifth small request admitted"));
    EXPECT_EQ(admission.admittedFromReserve(), 8u);
    EXPECT_EQ(admission.waiting(), 1u);
    EXPECT_FALSE(sixth.admitted());

    // The main pool is free: the next in line takes it.
    whole.release();
    ASSERT_TRUE(waitFor([&] { return sixth.admitted(); }, "the sixth small request admitted"));
    EXPECT_EQ(admission.admittedFromReserve(), 8u);
    // The 8 of the reserve, and the sixth request's 2 from the main pool.
    EXPECT_EQ(admission.admitted(), 10u);
    fifth.release();
    sixth.release();
    reserved.clear();
    EXPECT_EQ(admission.admitted(), 0u);
}

// Small here means 1 cell, a quarter of the reserve of 4. The line is a (6), small (1), b (5);
// taking the middle one out must leave a ahead of b.
TEST(CellAdmission, TheLineKeepsItsOrderAroundReserveAdmissions)
{
    CellAdmission admission(10, 4);
    CellAdmission::Ticket first = admission.admit(10);
    std::vector<CellAdmission::Ticket> reserved = admitAtOnce(admission, 1, 4);
    EXPECT_EQ(admission.admittedFromReserve(), 4u);
    Request a(admission, 6);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "a waiting"));
    Request small(admission, 1);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 2; }, "the small request waiting behind a"));
    Request b(admission, 5);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 3; }, "b waiting behind the small request"));

    // The small one leaves the middle of the line for the reserve.
    reserved.pop_back();
    ASSERT_TRUE(waitFor([&] { return small.admitted(); }, "the small request admitted"));
    EXPECT_EQ(admission.waiting(), 2u);
    EXPECT_EQ(admission.admitted(), 14u);

    // a before b; b does not fit beside a.
    first.release();
    ASSERT_TRUE(waitFor([&] { return a.admitted(); }, "a admitted"));
    EXPECT_EQ(admission.waiting(), 1u);
    EXPECT_FALSE(b.admitted());
    // a holds 6 of the main pool and the reserve its 4. Adding b would make 6 + 5 = 11 in a main
    // pool of 10.
    EXPECT_EQ(admission.admitted(), 10u);
    a.release();
    ASSERT_TRUE(waitFor([&] { return b.admitted(); }, "b admitted"));
    EXPECT_EQ(admission.admitted(), 9u);
}

// A request for 25 needs the main pool of 10 to be empty, but not the reserve: it is admitted
// while a small request still holds 1 reserve cell, which makes 26.
TEST(CellAdmission, ARequestLargerThanThePoolWaitsOnlyForThePool)
{
    CellAdmission admission(10, 4);
    CellAdmission::Ticket main = admission.admit(10);
    std::optional<CellAdmission::Ticket> small = admission.admit(1, Clock::now());
    ASSERT_TRUE(small.has_value());
    Request huge(admission, 25);
    ASSERT_TRUE(waitFor([&] { return admission.waiting() == 1; }, "the huge request waiting"));
    main.release();
    ASSERT_TRUE(waitFor([&] { return huge.admitted(); }, "the huge request admitted"));
    EXPECT_EQ(admission.admitted(), 26u);
    // The reserve still admits small requests beside it; the main pool
    // admits nothing more.
    EXPECT_TRUE(admission.admit(1, Clock::now()).has_value());
    // Two cells exceed the small size of 4 / 4 = 1, so the reserve is closed to this request even
    // though it has room.
    EXPECT_FALSE(admission.admit(2, Clock::now()).has_value());
}

TEST(CellAdmission, ThreadsAdmittingAtRandomStayWithinBothPools)
{
    constexpr std::uint64_t kCapacity = 64;
    constexpr std::uint64_t kReserve = 16; // small requests: up to 4 cells
    constexpr int kThreads = 8;
    constexpr int kRounds = 250;
    CellAdmission admission(kCapacity, kReserve);
    // The test's own count of cells in use. It is raised after an admission and lowered before the
    // ticket goes, so it never runs ahead of what is really admitted.
    std::atomic<std::uint64_t> held{0};
    std::atomic<std::uint64_t> most{0};
    std::atomic<int> admissions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeded by the thread's number, so each thread draws from the same sequence in every
            // run; only the interleaving varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < kRounds; ++round) {
                const bool small = random() % 2 == 0;
                // Small requests ask for 0 to 4 cells, the others for 5 to 64. None exceeds the
                // main pool, since one that did could rightly break the bound checked at the end.
                const std::uint64_t cells = small ? random() % 5 : 5 + random() % (kCapacity - 4);
                std::optional<CellAdmission::Ticket> ticket;
                if (random() % 4 == 0) {
                    // Asks again after each short deadline, from the back of the line.
                    while (!ticket) {
                        ticket =
                            admission.admit(cells, Clock::now() + std::chrono::microseconds(random() % 2000));
                    }
                } else {
                    ticket = admission.admit(cells);
                }
                const std::uint64_t now = held += cells;
                std::uint64_t seen = most;
                // Raises the maximum without a lock. A failed exchange reloads `seen`, and the
                // loop stops once another thread has stored a value at least as large.
                while (now > seen && !most.compare_exchange_weak(seen, now)) { }
                // Keeps the cells for a few yields, so that the threads' holdings overlap.
                for (unsigned i = random() % 8; i > 0; --i) {
                    std::this_thread::yield();
                }
                // Must come before the ticket is destroyed at the end of the round. Otherwise
                // another thread could be admitted to the freed cells and count them while these
                // still counted, pushing the sum past the limit.
                held -= cells;
                ++admissions;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // At most 64 + 16 = 80 cells at once.
    EXPECT_LE(most, kCapacity + kReserve);
    EXPECT_EQ(admissions, kThreads * kRounds);
    EXPECT_EQ(admission.waiting(), 0u);
    EXPECT_EQ(admission.admitted(), 0u);
}

} // namespace
} // namespace ozk
