/*
 * Converts between blank-padded fixed-length text and C strings, and between a calendar time
 * record and a timeval. The record counts seconds from midnight and keeps milliseconds and its UTC
 * and DST marks together in one flags word.
 */
#include "ozk/ovda/ovda_utils.h"

#include <cstring>
#include <ctime>

namespace ozk {
namespace ovda {

// The target needs len + 1 bytes. Blanks are cut only from the end of the field, so "AB  " with
// len 4 becomes "AB".
char* fstr2cstr(char* dst, const char* src, unsigned len)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    std::strncpy(dst, src, len);
    dst[len] = '\0';
    for (unsigned i = len; i > 0 && dst[i - 1] == ' '; --i)
        dst[i - 1] = '\0';
    return dst;
}

// Writes exactly len bytes and no terminator; a longer source is cut.
char* cstr2fstr(char* dst, const char* src, unsigned len)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    std::strncpy(dst, src, len);
    for (std::size_t i = std::strlen(src); i < len; ++i)
        dst[i] = ' ';
    return dst;
}

int ymds2timeval(timeval* tv, const ymds_time* ymds, std::int16_t minutes)
{
    std::tm broken{};
    broken.tm_sec = static_cast<int>(ymds->seconds % 60u);
    broken.tm_min = static_cast<int>((ymds->seconds / 60u) % 60u);
    broken.tm_hour = static_cast<int>((ymds->seconds / 3600u) % 24u);
    broken.tm_mday = ymds->day;
    broken.tm_mon = ymds->month - 1;
    broken.tm_year = ymds->year - 1900;
    broken.tm_isdst = (ymds->flags & YMDS_FLAG_DST) ? 1 : 0;

    // Read the calendar fields as UTC through the local-time functions.
    const std::time_t t = std::mktime(&broken);
    // In a zone two hours ahead, 12:00 first becomes 10:00 UTC and then 08:00 UTC. The difference
    // of two hours added to the first result gives 12:00 UTC.
    std::tm utc{};
    gmtime_r(&t, &utc);
    const std::time_t t2 = std::mktime(&utc);
    std::time_t result = t + (t - t2);
    if (!(ymds->flags & YMDS_FLAG_UTC))
        result += 60 * static_cast<std::time_t>(minutes);

    tv->tv_sec = result;
    tv->tv_usec = static_cast<suseconds_t>(ymds->flags & YMDS_MS_MASK) * 1000;
    return 0;
}

int timeval2ymds(ymds_time* ymds, const timeval* tv)
{
    const std::time_t seconds = tv->tv_sec;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Microseconds below a full millisecond are dropped: 250999 is stored as 250.
    ymds->flags = static_cast<std::uint16_t>(tv->tv_usec / 1000) | YMDS_FLAG_UTC;
    ymds->day = static_cast<std::uint16_t>(utc.tm_mday);
    ymds->month = static_cast<std::uint16_t>(utc.tm_mon + 1);
    ymds->year = static_cast<std::uint16_t>(utc.tm_year + 1900);
    ymds->seconds = static_cast<std::uint32_t>(utc.tm_sec + 60 * utc.tm_min + 3600 * utc.tm_hour);
    return 0;
}

} // namespace ovda
} // namespace ozk
