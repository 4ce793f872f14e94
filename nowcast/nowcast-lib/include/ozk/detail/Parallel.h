#pragma once
// Work shared out over the caller's thread and the worker threads of a pool
// that concurrent calls share. The pool is the library's: these templates
// only see it through the interface below, so a library that instantiates
// them without a pool starts no thread and needs none.

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace ozk {
namespace detail {
namespace parallel {

// A job(i) callable, by reference: valid while the call that got it runs.
class JobRef {
public:
    // Not a copy constructor: a JobRef copied refers to the same job.
    template <typename Job, typename = std::enable_if_t<!std::is_same<std::decay_t<Job>, JobRef>::value>>
    explicit JobRef(Job& job)
        : m_object(const_cast<void*>(static_cast<const void*>(&job))),
          m_call([](void* object, int i) { (*static_cast<Job*>(object))(i); })
    { }
    void operator()(int i) const { m_call(m_object, i); }

private:
    void* m_object;
    void (*m_call)(void*, int);
};

// Worker threads that concurrent calls share.
class Workers {
public:
    // Threads one call may use at most, its caller's thread included.
    virtual int concurrency() const = 0;
    // Runs job(i) for every i in [0, count) on the caller's thread and on at
    // most threads - 1 workers (threads <= 0: as many as concurrency()
    // allows) and returns when every job has ended; the first exception of
    // any job is rethrown here and the jobs not yet started are skipped.
    virtual void run(int count, int threads, JobRef job) = 0;

protected:
    ~Workers() = default;
};

// The threads of one call: the caller's own and at most threads - 1 of the
// shared workers (threads <= 0: every one). Without workers, or with
// threads 1, the caller's thread does all the work.
struct Team {
    Workers* workers = nullptr;
    int threads = 1;
};

// Threads a call on `work` jobs uses at most.
inline int threadCount(const Team& team, int work)
{
    if (team.workers == nullptr || team.threads == 1)
        return 1;
    const int available = std::max(1, team.workers->concurrency());
    const int threads = team.threads <= 0 ? available : std::min(team.threads, available);
    return std::max(1, std::min(threads, work));
}

// Runs job(i) for i in [0, count) on the team; the first exception of any
// job is rethrown here.
template <typename Job>
void runParallel(const Team& team, int count, Job&& job)
{
    if (threadCount(team, count) <= 1) {
        for (int i = 0; i < count; ++i)
            job(i);
        return;
    }
    team.workers->run(count, team.threads, JobRef(job));
}

// Elements a range of forRanges holds when a pass over a grid is shared out.
constexpr std::ptrdiff_t kGridGrain = std::ptrdiff_t(1) << 18;

// Calls part(begin, end) on the team for consecutive ranges of at most
// `grain` indices that cover [0, count).
template <typename Part>
void forRanges(const Team& team, std::ptrdiff_t count, std::ptrdiff_t grain, Part&& part)
{
    if (count <= 0)
        return;
    runParallel(team, static_cast<int>((count + grain - 1) / grain), [&](int i) {
        const std::ptrdiff_t begin = static_cast<std::ptrdiff_t>(i) * grain;
        part(begin, std::min(count, begin + grain));
    });
}

// to[i] = from[i] for i in [0, count), on the team.
template <typename T>
void copyOn(const Team& team, const T* from, std::ptrdiff_t count, T* to)
{
    forRanges(team, count, kGridGrain, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        std::copy(from + begin, from + end, to + begin);
    });
}

// to[i] = value for i in [0, count), on the team.
template <typename T>
void fillOn(const Team& team, T* to, std::ptrdiff_t count, T value)
{
    forRanges(team, count, kGridGrain,
              [&](std::ptrdiff_t begin, std::ptrdiff_t end) { std::fill(to + begin, to + end, value); });
}

} // namespace parallel
} // namespace detail
} // namespace ozk
