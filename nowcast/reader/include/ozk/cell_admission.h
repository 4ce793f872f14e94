#pragma once
// Admission of work by its size in raster cells.
//
//   #include <ozk/cell_admission.h>      (target ozk_reader)
//
// The cells admitted at one time stay within the capacity. Requests are
// admitted in the order in which they ask: one that does not fit waits,
// and so do all that ask after it. A request larger than the capacity is
// admitted alone. None is refused, but waiting may have a deadline: a
// request still waiting when it passes leaves the line holding nothing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace ozk {

class CellAdmission {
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
        Ticket(CellAdmission& admission, std::uint64_t cells);

        CellAdmission* m_admission = nullptr;
        std::uint64_t m_cells = 0;
    };

    explicit CellAdmission(std::uint64_t capacity);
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
    // Cells admitted now.
    std::uint64_t admitted() const;

private:
    // Waits in line until `cells` are admitted, or until `*deadline` if given.
    std::optional<Ticket> enter(std::uint64_t cells, const Clock::time_point* deadline);
    void release(std::uint64_t cells);

    const std::uint64_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_admitted = 0;
    std::uint64_t m_nextNumber = 0; // arrival number of the next request to ask
    std::set<std::uint64_t> m_line; // arrival numbers of the requests waiting
};

} // namespace ozk
