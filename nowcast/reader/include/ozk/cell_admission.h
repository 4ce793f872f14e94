#pragma once
// Admission of work by its size in raster cells.
//
//   #include <ozk/cell_admission.h>      (target ozk_reader)
//
// The cells admitted at one time stay within the capacity. Requests are
// admitted in the order in which they ask: one that does not fit waits,
// and so do all that ask after it. A request larger than the capacity is
// admitted alone. None is refused.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ozk {

class CellAdmission {
public:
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

    // Requests that asked and are not admitted yet.
    std::size_t waiting() const;
    // Cells admitted now.
    std::uint64_t admitted() const;

private:
    void release(std::uint64_t cells);

    const std::uint64_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_admitted = 0;
    std::uint64_t m_nextNumber = 0; // number of the next request to ask
    std::uint64_t m_headNumber = 0; // number of the first request not admitted
};

} // namespace ozk
