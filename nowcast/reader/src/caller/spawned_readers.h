#pragma once
// Readers of spawned hosts. A thread of its own (the launcher) starts every
// host, waits for its word that it is ready, watches it, and kills and reaps
// it once it is no longer used: a host that ended, whose reader ended badly,
// or that served its readings. A new host starts beside the old one; no
// reading waits for a host start but within its own deadline.

#include <ozk/reader_host.h>

#include "caller/host_link.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ozk {
namespace detail {

class SpawnedReaders : public ReaderHost {
public:
    // Starts the launcher, which starts the first host at once; each start
    // is waited for within `deadline`.
    SpawnedReaders(std::string program, std::chrono::milliseconds deadline);
    ~SpawnedReaders() override;

    // Waits for the first host. Throws UnsafeReadError (SetUp, naming the
    // program and the cause) when it did not start.
    void awaitFirstHost();

    pid_t pid() const override;
    Started startChild(int childEnd, FrameReader& parentEnd, std::chrono::milliseconds deadline,
                       const std::string& key) override;
    void renewAfter(pid_t host) override;

private:
    struct Host {
        HostLink link;
        pid_t pid = -1;
        bool ready = false;
        bool busy = false;    // a request is in flight
        bool retired = false; // it takes no more requests
        std::size_t readings = 0;
    };
    using HostPtr = std::shared_ptr<Host>;

    // The host for one request, marked busy; waits until one is free and
    // ready, by `until`.
    HostPtr takeTurn(Clock::time_point until);
    // The request is done; a host lost with it is killed and retired.
    void endTurn(const HostPtr& host, bool lost);
    // The host takes no more requests; the launcher kills and reaps it once
    // it is not busy. Called with the mutex held.
    void retire(HostPtr host);
    bool usable(const Host& host) const;
    void wake() const;

    // The launcher's loop, and its steps, called with the mutex held.
    void run();
    void startIfNeeded(std::unique_lock<std::mutex>& lock);
    void watch(std::unique_lock<std::mutex>& lock);
    void startFailed(const std::string& trouble);
    void reapRetired(std::unique_lock<std::mutex>& lock);

    const std::string m_program;
    const std::chrono::milliseconds m_deadline;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // a host became free, or a start ended
    HostPtr m_current;                 // ready, takes the requests
    HostPtr m_starting;                // started, not ready yet
    Clock::time_point m_startingUntil;
    std::vector<HostPtr> m_retired;
    // Why the last start failed, until a host is ready again; no start is
    // tried before m_retryAt.
    std::string m_trouble;
    bool m_firstEnded = false;
    Clock::time_point m_retryAt;
    int m_failuresInRow = 0;
    std::chrono::milliseconds m_pause{100};
    bool m_stopping = false;
    UniqueFd m_wake; // an eventfd
    std::thread m_launcher;
};

} // namespace detail
} // namespace ozk
