#include <ozk/cell_admission.h>

#include <utility>

namespace ozk {

CellAdmission::Ticket::Ticket(CellAdmission& admission, std::uint64_t cells)
    : m_admission(&admission), m_cells(cells)
{ }

CellAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : m_admission(std::exchange(other.m_admission, nullptr)), m_cells(other.m_cells)
{ }

CellAdmission::Ticket& CellAdmission::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_admission = std::exchange(other.m_admission, nullptr);
        m_cells = other.m_cells;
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
        std::exchange(m_admission, nullptr)->release(m_cells);
    }
}

CellAdmission::CellAdmission(std::uint64_t capacity) : m_capacity(capacity) { }

CellAdmission::Ticket CellAdmission::admit(std::uint64_t cells)
{
    return *enter(cells, nullptr);
}

std::optional<CellAdmission::Ticket> CellAdmission::admit(std::uint64_t cells, Clock::time_point deadline)
{
    return enter(cells, &deadline);
}

std::optional<CellAdmission::Ticket> CellAdmission::enter(std::uint64_t cells, const Clock::time_point* deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t number = m_nextNumber++;
    m_line.insert(number);
    const auto admissible = [&] {
        return *m_line.begin() == number &&
            (m_admitted == 0 || (cells <= m_capacity && m_admitted <= m_capacity - cells));
    };
    bool admitted = true;
    if (deadline == nullptr) {
        m_turn.wait(lock, admissible);
    } else {
        admitted = m_turn.wait_until(lock, *deadline, admissible);
    }
    m_line.erase(number);
    // The next in line moves up, and may fit beside this one.
    m_turn.notify_all();
    if (!admitted) {
        return std::nullopt;
    }
    m_admitted += cells;
    return Ticket(*this, cells);
}

void CellAdmission::release(std::uint64_t cells)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_admitted -= cells;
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
    return m_admitted;
}

} // namespace ozk
