/*
 * Builds .cdf file names from local time, passing the clock through a process-wide counter so that
 * the millisecond values behind uniqueTmpStamp strictly increase.
 */
#include <ozk/tmp_file_stamp.h>

#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace ozk {

namespace {

long long nextMilliseconds(long long now)
{
    static std::mutex mutex;
    static long long last = -1;
    std::lock_guard<std::mutex> lock(mutex);
    // A repeated or backward clock still advances: after 1000, a reading of 1000 or 990 gives
    // 1001.
    last = now > last ? now : last + 1;
    return last;
}

} // namespace

std::string uniqueTmpStamp()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return tmpStampAt(nextMilliseconds(static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000));
}

std::string tmpStampAt(long long ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y_%m_%d_%H_%M_%S", &local);
    return std::string(when) + "_" + std::to_string(ms % 1000) + ".cdf";
}

} // namespace ozk
