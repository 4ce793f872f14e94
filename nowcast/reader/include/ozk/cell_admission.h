#pragma once
// Admission of work by its size in raster cells.
//
//   #include <ozk/cell_admission.h>      (target ozk_reader)
//
// Cells are admitted from a main pool of `capacity` cells and from a
// reserve. The main pool admits requests in the order in which they ask:
// one that does not fit waits, and so do all that ask after it. A request
// larger than the capacity is admitted when the main pool holds nothing.
// A small request (of at most `smallRequest` cells) that the main pool
// does not admit is admitted from the reserve as soon as the reserve has
// room for it, wherever it stands in the line, and leaves the line: so no
// one request holds every admitted cell. Small requests that fit take the
// reserve in the order in which they asked. Cells go back to the pool they
// were admitted from. The cells admitted at one time stay within capacity
// + reserve, but for the one request larger than the capacity.
//
// None is refused, but waiting may have a deadline: a request still waiting
// when it passes leaves the line holding nothing.

#include <ozk/netcdf_raster.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace ozk {

// The reserve beside brisca's main pool of kMaxSequenceCells, the largest
// sequence one upload may plan: an eighth of it, 8 Mi cells, which adds an
// eighth to the rasters held at peak (64 MiB of doubles) and to the
// estimate's memory, a multiple of them. Small requests are of at most a
// quarter of it, 2 Mi cells: more than a body brisca takes (1 MiB at most)
// holds stored uncompressed, even of one-byte values, so only compressed
// uploads that declare more are not small. At least four small uploads
// that stall after their plan are needed to fill the reserve; hundreds of
// 64 x 64 x 3 cells fit in it together.
constexpr std::uint64_t kAdmissionReserveCells = kMaxSequenceCells / 8;
static_assert(kAdmissionReserveCells / 4 >= std::uint64_t(1) << 20,
              "a body of 1 MiB stored uncompressed is small");

class CellAdmission {
    enum class Pool { Main, Reserve };

public:
    using Clock = std::chrono::steady_clock;

    // Holds admitted cells until released or destroyed.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();
        void release();

    private:
        friend class CellAdmission;
        Ticket(CellAdmission& admission, std::uint64_t cells, Pool pool);

        CellAdmission* m_admission = nullptr;
        std::uint64_t m_cells = 0;
        Pool m_pool = Pool::Main;
    };

    // Small requests are those of at most `smallRequest` cells, by default a
    // quarter of the reserve: at least four of them are needed to fill it.
    // Without a reserve, every request waits its turn in the main pool.
    explicit CellAdmission(std::uint64_t capacity, std::uint64_t reserve = 0);
    CellAdmission(std::uint64_t capacity, std::uint64_t reserve, std::uint64_t smallRequest);
    CellAdmission(const CellAdmission&) = delete;
    CellAdmission& operator=(const CellAdmission&) = delete;

    // Blocks until `cells` are admitted.
    Ticket admit(std::uint64_t cells);
    // Blocks until `cells` are admitted, or returns none once `deadline`
    // passed first. A request that can be admitted at once is, whatever
    // its deadline.
    std::optional<Ticket> admit(std::uint64_t cells, Clock::time_point deadline);

    // Requests that asked and are not admitted yet.
    std::size_t waiting() const;
    // Cells admitted now, from both pools.
    std::uint64_t admitted() const;
    // Cells admitted now from the reserve.
    std::uint64_t admittedFromReserve() const;

private:
    // Waits in line until `cells` are admitted, or until `*deadline` if given.
    std::optional<Ticket> enter(std::uint64_t cells, const Clock::time_point* deadline);
    // The pool that admits `cells` for the request `number` now, if any.
    std::optional<Pool> poolFor(std::uint64_t number, std::uint64_t cells) const;
    bool fitsReserve(std::uint64_t cells) const;
    std::uint64_t& heldFrom(Pool pool);
    void release(std::uint64_t cells, Pool pool);

    const std::uint64_t m_capacity;
    const std::uint64_t m_reserve;
    const std::uint64_t m_smallRequest;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_mainHeld = 0;
    std::uint64_t m_reserveHeld = 0;
    std::uint64_t m_nextNumber = 0; // arrival number of the next request to ask
    // The cells of the requests waiting, by arrival number.
    std::map<std::uint64_t, std::uint64_t> m_line;
};

} // namespace ozk
