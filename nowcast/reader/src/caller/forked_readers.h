#pragma once
// Readers forked from a one-threaded caller: a child forked ahead for the
// first file, and a forked host for the others, started when first needed.

#include <ozk/reader_host.h>

#include "caller/host_link.h"

#include <mutex>

namespace ozk {
namespace detail {

class ForkedReaders : public ReaderHost {
public:
    ForkedReaders(Body body, void (*warmUp)());
    ~ForkedReaders() override;

    // Forks a child ahead.
    void forkAhead();
    // Forks a host; it says it is ready later.
    void launch();

    pid_t pid() const override;
    bool sendAhead(const std::string& key, const std::string& request, int input,
                   std::chrono::steady_clock::time_point deadline,
                   const std::function<void(pid_t)>& prepare) override;
    Started startChild(int childEnd, FrameReader& parentEnd, std::chrono::milliseconds deadline,
                       const std::string& key) override;

private:
    // The child forked ahead, its end put in the place of `parentEnd`; none
    // when there is none, it ended before it was sent a reading, or it was
    // sent another reading than `key`.
    std::optional<Started> takeAhead(FrameReader& parentEnd, const std::string& key);
    void dropAhead();
    // Waits for a host launched to say it is ready. Throws UnsafeReadError
    // (SetUp) when it does not; with `unlessEnded`, a host that ended first
    // is dropped instead (false).
    bool awaitReady(std::chrono::milliseconds deadline, bool unlessEnded = false);
    // Kills and reaps the host; what it wrote goes to the handler.
    void drop();

    const Body m_body;
    void (*const m_warmUp)();
    mutable std::mutex m_mutex;
    HostLink m_host;
    bool m_ready = false;
    // A child forked ahead, waiting for its file on the other end of `m_aheadEnd`.
    std::optional<OwnedChild> m_ahead;
    UniqueFd m_aheadEnd;
    UniqueFd m_aheadErrors;
    std::string m_aheadKey; // the reading it was sent
    // A child was handed out: the caller may hold what it read, which a
    // fork of the caller would hold too. The host is not forked again.
    bool m_childHandedOut = false;
};

} // namespace detail
} // namespace ozk
