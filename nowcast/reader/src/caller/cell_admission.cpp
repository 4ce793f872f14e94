/*
 * Bounds the cells held at once by making callers wait in a numbered line until their count fits
 * one of two pools, the main one or a small reserve. Waiting, granting and giving back all run
 * under one mutex, and each change to the line or the pools wakes the waiters to test again. A
 * grant is a movable ticket that gives its cells back to the pool they came from when it ends, so
 * the admission must outlive its tickets.
 */
#include <ozk/cell_admission.h>

#include <algorithm>
#include <utility>

namespace ozk {

CellAdmission::Ticket::Ticket(CellAdmission& admission, std::uint64_t cells, Pool pool)
    : m_admission(&admission), m_cells(cells), m_pool(pool)
{ }

CellAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : m_admission(std::exchange(other.m_admission, nullptr)), m_cells(other.m_cells), m_pool(other.m_pool)
{ }

CellAdmission::Ticket& CellAdmission::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_admission = std::exchange(other.m_admission, nullptr);
        m_cells = other.m_cells;
        m_pool = other.m_pool;
    }
    return *this;
}

CellAdmission::Ticket::~Ticket()
{
    release();
}

void CellAdmission::Ticket::release()
{
    if (m_admission != nullptr) {
        std::exchange(m_admission, nullptr)->release(m_cells, m_pool);
    }
}

CellAdmission::CellAdmission(std::uint64_t capacity, std::uint64_t reserve)
    : CellAdmission(capacity, reserve, reserve / 4)
{ }

CellAdmission::CellAdmission(std::uint64_t capacity, std::uint64_t reserve, std::uint64_t smallRequest)
    : m_capacity(capacity), m_reserve(reserve), m_smallRequest(smallRequest)
{ }

CellAdmission::Ticket CellAdmission::admit(std::uint64_t cells)
{
    // Without a deadline the wait ends only once a pool was found, so the optional holds a ticket
    // here.
    return *enter(cells, nullptr);
}

std::optional<CellAdmission::Ticket> CellAdmission::admit(std::uint64_t cells, Clock::time_point deadline)
{
    return enter(cells, &deadline);
}

// The predicate stores the pool it found, and is tested a last time at the deadline. The waiters
// woken here can't test before the lock is released, when the cells are already counted.
std::optional<CellAdmission::Ticket> CellAdmission::enter(std::uint64_t cells,
                                                          const Clock::time_point* deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t number = m_nextNumber++;
    m_line.emplace(number, cells);
    std::optional<Pool> pool;
    const auto admissible = [&] { return (pool = poolFor(number, cells)).has_value(); };
    if (deadline == nullptr) {
        m_turn.wait(lock, admissible);
    } else {
        m_turn.wait_until(lock, *deadline, admissible);
    }
    m_line.erase(number);
    // Those behind move up, and the next may fit beside this one.
    m_turn.notify_all();
    if (!pool) {
        return std::nullopt;
    }
    heldFrom(*pool) += cells;
    return Ticket(*this, cells, *pool);
}

// Only the front of the line may use the main pool, where a request above the capacity is admitted
// alone. With capacity 100 and 70 held, a front request of 40 waits (70 > 60), while a later one
// of 10 may take the reserve unless one ahead of it fits there too.
std::optional<CellAdmission::Pool> CellAdmission::poolFor(std::uint64_t number, std::uint64_t cells) const
{
    const auto place = m_line.find(number);
    if (place == m_line.begin() &&
        (m_mainHeld == 0 || (cells <= m_capacity && m_mainHeld <= m_capacity - cells))) {
        return Pool::Main;
    }
    const auto fitsAhead = [this](const auto& ahead) { return fitsReserve(ahead.second); };
    if (fitsReserve(cells) && std::none_of(m_line.begin(), place, fitsAhead)) {
        return Pool::Reserve;
    }
    return std::nullopt;
}

bool CellAdmission::fitsReserve(std::uint64_t cells) const
{
    // Without a reserve every request waits its turn, even one of no cells.
    return m_reserve != 0 && cells <= m_smallRequest && cells <= m_reserve - m_reserveHeld;
}

std::uint64_t& CellAdmission::heldFrom(Pool pool)
{
    return pool == Pool::Reserve ? m_reserveHeld : m_mainHeld;
}

void CellAdmission::release(std::uint64_t cells, Pool pool)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must be the pool that was charged, or the unsigned counts would drift or wrap.
        heldFrom(pool) -= cells;
    }
    m_turn.notify_all();
}

std::size_t CellAdmission::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_line.size();
}

std::uint64_t CellAdmission::admitted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mainHeld + m_reserveHeld;
}

std::uint64_t CellAdmission::admittedFromReserve() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reserveHeld;
}

} // namespace ozk
