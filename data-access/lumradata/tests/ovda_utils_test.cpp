/*
 * Checks helpers that convert between C types and fixed layouts: blank-padded text fields without
 * a NUL, and ymds_time records with a date, the seconds of the day and a flags word. In the flags,
 * 0x800 marks UTC, 0x400 daylight-saving time, and the low bits hold milliseconds. The time tests
 * switch the zone of the process through TimeZone and repeat their cases, since a UTC record must
 * give the same instant on each host.
 */
#include "ozk/ovda/ovda_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace ozk::ovda;

namespace {

struct FixedToC {
    std::string field; // exactly len bytes
    std::string expected;
};

TEST(FixedString, FieldToStringStripsTrailingBlanksOnly)
{
    // Stripping starts at the end and stops at the first byte that is not a blank. In the third
    // field that is a NUL, so the two blanks after AB survive.
    const FixedToC cases[] = {
        {std::string("ABC") + std::string(9, ' '), "ABC"},
        {std::string(12, ' '), ""},
        {std::string("AB  ") + std::string(8, '\0'), "AB  "},
        {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
        {std::string(" A") + std::string(10, ' '), " A"},
        {std::string("A B") + std::string(9, ' '), "A B"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.field.size(), 12u);
        char dst[13];
        std::memset(dst, 'x', sizeof(dst));
        EXPECT_EQ(fstr2cstr(dst, c.field.data(), 12), dst);
        EXPECT_EQ(dst[12], '\0');
        EXPECT_EQ(std::string(dst), c.expected) << '"' << c.field << '"';
    }
}

TEST(FixedString, StringToFieldPadsWithBlanksWithoutNul)
{
    struct Case {
        const char* src;
        std::string expected;
    };
    const Case cases[] = {
        {"DEFAULT", "DEFAULT     "},
        {"", std::string(12, ' ')},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
    };
    for (const auto& c : cases) {
        // Longer than the field and filled with x, so that a NUL or blank written behind the field
        // shows. A source of 20 letters is cut at 12.
        char dst[14];
        std::memset(dst, 'x', sizeof(dst));
        EXPECT_EQ(cstr2fstr(dst, c.src, 12), dst);
        EXPECT_EQ(std::string(dst, 12), c.expected) << c.src;
        EXPECT_EQ(dst[12], 'x') << "wrote past the field";
    }
}

TEST(FixedString, NullPointersDoNothing)
{
    char dst[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fstr2cstr(dst, nullptr, 3), dst);
    EXPECT_EQ(cstr2fstr(dst, nullptr, 3), dst);
    EXPECT_EQ(std::string(dst, 4), "abcd");
    EXPECT_EQ(fstr2cstr(nullptr, "abc", 3), nullptr);
    EXPECT_EQ(cstr2fstr(nullptr, "abc", 3), nullptr);
}

// Sets TZ for one test and restores it afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        // The value is copied below, since the pointer from getenv may not survive the call of
        // setenv.
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library take up the changed variable. The setting holds for the whole
        // process, so tests using it must not run in parallel threads.
        tzset();
    }
    ~TimeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// POSIX zone strings count westward: CET-1 is one hour east of UTC, EST5EDT five hours west. Zones
// with and without summer time are included.
const char* const ZONES[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30",
                             "<-03>3"};

ymds_time record(unsigned year, unsigned month, unsigned day, unsigned seconds, unsigned flags)
{
    ymds_time r{};
    r.year = static_cast<std::uint16_t>(year);
    r.month = static_cast<std::uint16_t>(month);
    r.day = static_cast<std::uint16_t>(day);
    r.seconds = seconds;
    r.flags = static_cast<std::uint16_t>(flags);
    return r;
}

TEST(TimeRecord, UtcReadingIsIndependentOfTheHostZone)
{
    struct Case {
        ymds_time rec;
        std::int16_t minutes;
        time_t sec;
        suseconds_t usec;
    };
    // Without the UTC bit the minutes are added to the time: 60 gives 3600 seconds more, -90 gives
    // 5400 less. Milliseconds become microseconds, so 789 turns into 789000.
    const Case cases[] = {
        // 2017-05-09 12:34:56.789 UTC: minutes ignored for a UTC record.
        {record(2017, 5, 9, 45296, 0x800 | 789), 120, 1494333296, 789000},
        // 2017-01-15 00:00:00, local record 60 minutes off UTC.
        {record(2017, 1, 15, 0, 0), 60, 1484438400 + 3600, 0},
        // Negative minutes move the time back.
        {record(2017, 1, 15, 0, 250), -90, 1484438400 - 5400, 250000},
        {record(1970, 1, 1, 0, 0x800), 0, 0, 0},
        // Seconds beyond a day wrap within the day.
        {record(2000, 2, 29, 86399, 0x800), 0, 951868799, 0},
    };
    for (const char* zone : ZONES) {
        TimeZone tz(zone);
        for (const auto& c : cases) {
            timeval tv{};
            EXPECT_EQ(ymds2timeval(&tv, &c.rec, c.minutes), 0);
            EXPECT_EQ(tv.tv_sec, c.sec) << zone;
            EXPECT_EQ(tv.tv_usec, c.usec) << zone;
        }
    }
}

TEST(TimeRecord, DaylightSavingBitFollowsTheHostRule)
{
    // 2017-07-01 12:00 marked as daylight-saving time in a zone one hour east
    // of UTC with summer time: read one hour earlier than the plain reading.
    TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // With bit 0x400 set the result depends on the host's zone even for a UTC record; no record in
    // the test above carries it.
    const ymds_time rec = record(2017, 7, 1, 12 * 3600, 0x800 | 0x400);
    timeval tv{};
    ymds2timeval(&tv, &rec, 0);
    EXPECT_EQ(tv.tv_sec, 1498910400 - 3600);
}

TEST(TimeRecord, TimevalToRecordAndBack)
{
    struct Case {
        time_t sec;
        suseconds_t usec;
        ymds_time expected;
    };
    // Microseconds are cut to milliseconds, not rounded: 789999 gives 789. The flags 0x9F4 are
    // 0x800 plus 500. The last row lies beyond the range of signed 32-bit seconds.
    const Case cases[] = {
        {0, 500000, record(1970, 1, 1, 0, 0x9F4)},
        {1494333296, 789999, record(2017, 5, 9, 45296, 0x800 | 789)},
        {951868799, 0, record(2000, 2, 29, 86399, 0x800)},
        {4102444799, 999999, record(2099, 12, 31, 86399, 0x800 | 999)},
    };
    for (const char* zone : ZONES) {
        TimeZone tz(zone);
        for (const auto& c : cases) {
            const timeval tv{c.sec, c.usec};
            ymds_time r{};
            EXPECT_EQ(timeval2ymds(&r, &tv), 0);
            EXPECT_EQ(r.year, c.expected.year);
            EXPECT_EQ(r.month, c.expected.month);
            EXPECT_EQ(r.day, c.expected.day);
            EXPECT_EQ(r.seconds, c.expected.seconds);
            EXPECT_EQ(r.flags, c.expected.flags);

            timeval back{};
            // The record carries the UTC bit, so the 300 minutes must have no effect.
            ymds2timeval(&back, &r, 300);
            EXPECT_EQ(back.tv_sec, c.sec) << zone;
            EXPECT_EQ(back.tv_usec, c.usec / 1000 * 1000) << zone;
        }
    }
}

} // namespace
