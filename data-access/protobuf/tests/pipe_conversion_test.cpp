// The pipes' conversions on in-memory data: angles, event records, the
// protobuf payload and the JSON entries.
#include "pipe_error.h"
#include "pipe_settings.h"
#include "warn_event.h"
#include "warn_json.h"
#include "warn_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using boost::property_tree::ptree;
using ozk::ovda::WarnEvent;

constexpr double kPi = 3.141592653589793;

// The 32 bits are taken as a signed number and scaled by pi / 2^31. So 3 * 2^30 is -2^30, or -90
// degrees, and 0xffffffff is -1, one step below zero. Half a circle comes out negative, which
// keeps the range at -pi inclusive to pi exclusive.
TEST(PipeAngles, BinaryAnglesToRadiansAndDegrees)
{
    struct Case {
        unsigned int binary;
        double radians;
        double degrees;
    };
    const std::vector<Case> cases = {
        {0u, 0.0, 0.0},
        {1u << 30, kPi / 2, 90.0},
        {1u << 31, -kPi, -180.0},
        {3u << 30, -kPi / 2, -90.0},
        {1u << 29, kPi / 4, 45.0},
        {0xffffffffu, -kPi / 2147483648.0, -180.0 / 2147483648.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ozk::ovda::bin2rad(c.binary), c.radians) << c.binary;
        EXPECT_DOUBLE_EQ(ozk::ovda::rad2deg(ozk::ovda::bin2rad(c.binary)), c.degrees) << c.binary;
    }
    EXPECT_EQ(ozk::ovda::rad2deg(kPi), 180.0);
}

// The whole name has to match, case included: "OVDA_LOG" maps to an option, while "ovda_log" and
// the same name with a trailing space do not.
TEST(PipeNames, EnvironmentNamesMapToOptionNames)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OVDA_BIN", "bin"},
        {"OVDA_PIPES", "pipes"},
        {"OVDA_LOG", "log"},
        {"OVDA_CONFIG", "config"},
        {"OVDA_TEMP", "temp"},
        {"ovda_log", ""},
        {"", ""},
        {"OVDA_LOG ", ""},
    };
    for (const auto& [name, option] : cases)
        EXPECT_EQ(ozk::name_mapper_func(name), option) << name;
}

// Builds a record whose remaining fields are zero. The label is copied without adding a
// terminator: shorter text ends at the zeros already there, while 232 characters fill the field
// and leave none. Longer text is cut to the field.
WarnEvent record(std::int32_t lat, std::int32_t lon, const std::string& label)
{
    WarnEvent e;
    std::memset(&e, 0, sizeof e);
    e.latitude = lat;
    e.longitude = lon;
    std::memcpy(e.text_label, label.data(), std::min(label.size(), sizeof e.text_label));
    return e;
}

// The records as they lie in memory, which is the form readWarnEvents takes. The copy is skipped
// for an empty list, whose data pointer may be null.
std::string bytesOf(const std::vector<WarnEvent>& events)
{
    std::string bytes(events.size() * sizeof(WarnEvent), '\0');
    if (!events.empty())
        std::memcpy(&bytes[0], events.data(), bytes.size());
    return bytes;
}

// A record takes 300 bytes, so two make 600, and the data size must equal count times 300 with
// nothing left over: 301 bytes for one record are refused like too few. Zero events are fine with
// or without a data pointer.
TEST(WarnEventRecords, DataMustHoldExactlyTheCount)
{
    const std::string two = bytesOf({record(1, 2, "a"), record(3, 4, "b")});
    struct Case {
        const char* name;
        const char* data;
        std::size_t size;
        long long count;
        bool accepted;
    };
    // In the wrapping case, (2^62 + 2) * 300 is 75 * 2^64 + 600, which 64-bit arithmetic reduces
    // to 600, the true data size. Multiplying the count without a range check would therefore
    // accept it.
    const std::vector<Case> cases = {
        {"no events, no data", nullptr, 0, 0, true},
        {"no events, empty data", two.data(), 0, 0, true},
        {"two events", two.data(), 600, 2, true},
        {"negative count", two.data(), 600, -1, false},
        {"count beyond data", two.data(), 600, 3, false},
        {"huge count", two.data(), 600, 2147483647LL, false},
        {"count wrapping to the size", two.data(), 600, (1LL << 62) + 2, false},
        {"data longer than count", two.data(), 600, 1, false},
        {"partial record", two.data(), 301, 1, false},
        {"events without data", nullptr, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            const auto events = ozk::ovda::readWarnEvents(c.data, c.size, c.count);
            ASSERT_EQ(events.size(), static_cast<std::size_t>(c.count));
            // Looking at the second record shows that the reader steps by the full record size.
            if (c.count == 2) {
                EXPECT_EQ(events[1].latitude, 3);
                EXPECT_EQ(ozk::ovda::warnEventLabel(events[1]), "b");
            }
        } else {
            EXPECT_THROW(ozk::ovda::readWarnEvents(c.data, c.size, c.count), ozk::PipeError);
        }
    }
}

// The label ends at the first zero or at the end of its 232 bytes, whichever comes first. With 231
// characters the last byte is still the terminator; with 232 there is none, and reading on would
// run past the field.
TEST(WarnEventRecords, LabelIsReadWithinItsField)
{
    WarnEvent e = record(0, 0, std::string(231, 'x'));
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), std::string(231, 'x'));
    std::memset(e.text_label, 'y', sizeof e.text_label); // no terminating zero
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), std::string(232, 'y'));
    std::memset(e.text_label, 0, sizeof e.text_label);
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), "");
    e.text_label[0] = 'q';
    e.text_label[2] = 'z'; // after the zero: not part of the label
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), "q");
}

// Section 0 properties of a WARN product, with both times at 00:10:00 on 1 March 2021. Taking one
// hour off that time crosses a day and a month boundary. Tests override single fields after the
// call.
ptree warnProperties(int eventCount)
{
    ptree p;
    p.put("product_type", "WARN");
    p.put("config_name", "WARNCFG");
    p.put("radar.hardware_name", "HW1");
    p.put("radar.site_name", "SITE");
    for (const char* prefix : {"ingest_time", "analysis_time"}) {
        p.put(std::string(prefix) + ".year", 2021);
        p.put(std::string(prefix) + ".mon", 3);
        p.put(std::string(prefix) + ".day", 1);
        p.put(std::string(prefix) + ".hour", 0);
        p.put(std::string(prefix) + ".min", 10);
        p.put(std::string(prefix) + ".sec", 0);
    }
    p.put("category", "Event");
    p.put("data.size", 0);
    p.put("data.count", eventCount);
    p.put("event_name", "HAILSTORM");
    return p;
}

// Sets TZ for one test and restores it after.
class TimeZone {
public:
    // The old value is copied because the pointer from getenv may become invalid once setenv runs.
    // m_had keeps a variable that was unset apart from one that was set but empty. tzset makes the
    // C library take up the new zone.
    explicit TimeZone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Runs also when a failed ASSERT leaves the test early, so the zone does not leak into later
    // tests.
    ~TimeZone()
    {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(WarnPayload, ProductTimeIsLocalWithTheHourOneLess)
{
    struct Case {
        const char* tz;
        int hour, min, sec, day, mon, year;
        long long esec;
    };
    // The expected values are offsets from this midnight. "EET-2" at 12:00 is 11:00 local after
    // the hour is taken off, which is 09:00 UTC; "XYZ+5" gives 16:00 UTC. A second of 60 carries
    // into the next minute. The 1970 case gives -3600, a valid time before the epoch that must not
    // be taken for an error.
    const long long march1 = 1614556800; // 2021-03-01 00:00:00 UTC
    const std::vector<Case> cases = {
        {"UTC0", 0, 10, 0, 1, 3, 2021, march1 - 3600 + 600}, // 23:10 on 28 February
        {"UTC0", 12, 0, 0, 1, 3, 2021, march1 + 11 * 3600},         {"UTC0", 0, 0, 0, 1, 1, 1970, -3600},
        {"EET-2", 12, 0, 0, 1, 3, 2021, march1 + 9 * 3600},         // two hours east of UTC
        {"XYZ+5", 12, 0, 0, 1, 3, 2021, march1 + 16 * 3600},        // five hours west
        {"UTC0", 1, 0, 60, 31, 12, 2020, march1 - 60 * 86400 + 60}, // 00:01:00 on 31 December
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.hour));
        // Made anew for each case and undone at the end of the iteration.
        TimeZone zone(c.tz);
        ptree p = warnProperties(0);
        // Only the ingest time changes. analysis_time stays at 1 March, so a result taken from it
        // would fail in the cases after the first.
        p.put("ingest_time.hour", c.hour);
        p.put("ingest_time.min", c.min);
        p.put("ingest_time.sec", c.sec);
        p.put("ingest_time.day", c.day);
        p.put("ingest_time.mon", c.mon);
        p.put("ingest_time.year", c.year);
        const ozk::pb::Time t = ozk::warnProductTime(p);
        EXPECT_EQ(t.esec(), c.esec);
        // The zero is set explicitly, so the field is present and gets serialised.
        EXPECT_TRUE(t.has_usec());
        EXPECT_EQ(t.usec(), 0u);
    }
}

// The limits of the 32-bit fields must survive scaling. An area of 2147483647 times 10000 does not
// fit in 32 bits, so the product has to be formed in a wider type. A longitude of INT32_MAX stays
// one step short of pi, while INT32_MIN gives exactly -pi.
TEST(WarnPayload, ExtremeRecordValues)
{
    TimeZone zone("UTC0");
    WarnEvent a = record(INT32_MIN, INT32_MAX, std::string(232, 'L')); // label without terminator
    a.altitude = INT32_MIN;
    a.area = INT32_MAX;
    a.ellipse_major = INT32_MAX;
    a.ellipse_minor = -1;
    a.ellipse_azimuth = -1;

    const ozk::pb::Payload payload = ozk::warnPayload(warnProperties(1), {a});
    ASSERT_EQ(payload.product().product_specific_data().events_size(), 1);
    const ozk::pb::Event& e = payload.product().product_specific_data().events(0);
    EXPECT_EQ(e.latitude(), -kPi);
    EXPECT_DOUBLE_EQ(e.longitude(), kPi - kPi / 2147483648.0);
    EXPECT_EQ(e.altitude(), -21474836.48);
    EXPECT_EQ(e.area(), 21474836470000.0);
    EXPECT_EQ(e.ellipse_major(), 21474836.47);
    EXPECT_EQ(e.ellipse_minor(), -0.01);
    EXPECT_DOUBLE_EQ(e.ellipse_azimuth(), -180.0 / 2147483648.0);
    EXPECT_EQ(e.text_label(), std::string(232, 'L'));
    // True when the message's required fields, nested ones included, are set.
    EXPECT_TRUE(payload.IsInitialized());
}

TEST(WarnPayload, NoEventsGoldenBytes)
{
    TimeZone zone("UTC0");
    const ozk::pb::Payload payload = ozk::warnPayload(warnProperties(0), {});
    // The data message is present even without events, and so it appears in the bytes as a field
    // of length zero.
    EXPECT_TRUE(payload.product().has_product_specific_data());
    EXPECT_EQ(payload.product().product_specific_data().events_size(), 0);

    // esec 1614553800 (23:10 on 28 February 2021) as a varint: c8 c5 f0 81 06
    const std::string time = std::string("\x08\xc8\xc5\xf0\x81\x06\x10\x00", 8);
    // The event name serves as both custom type and name. This block is 4 + 9 + 2 + 9 = 24 bytes
    // long.
    std::string info =
        std::string("\x08\x01\x12\x09", 4) + "HAILSTORM" + std::string("\x1a\x09", 2) + "HAILSTORM";
    std::string product;
    product += std::string("\x08\x0c", 2);        // type WARN
    product += std::string("\x12\x08", 2) + time; // start_time
    product += std::string("\x1a\x08", 2) + time; // end_time
    // The outer length is 26: the 24 bytes of info plus the tag and length byte of the message
    // around them. Writing a length as a single char works only below 128, since longer ones need
    // a second varint byte; the whole product here has 52 bytes.
    product += "\x22" + std::string(1, static_cast<char>(info.size() + 2)) + "\x32" +
        std::string(1, static_cast<char>(info.size())) + info; // product_specific_info.events
    product += std::string("\x3a\x00", 2);                     // empty product_specific_data
    const std::string expected =
        std::string("\x08\x11\x8a\x01", 4) + std::string(1, static_cast<char>(product.size())) + product;
    EXPECT_EQ(payload.SerializeAsString(), expected);
}

TEST(WarnJson, ExtremeRecordValues)
{
    WarnEvent e = record(INT32_MIN, INT32_MAX, "\x01\b\f\n\r\t\\");
    e.altitude = INT32_MIN;
    e.area = INT32_MAX;
    e.ellipse_major = INT32_MAX;
    e.ellipse_azimuth = -1;
    e.input_scale = INT32_MIN;
    // Set in the last slot only, so that a mix-up of the three inputs would show.
    e.input_max[2] = INT32_MAX;

    ptree tree;
    ozk::addWarnEvents(tree, {e});
    const std::string expected = R"({
    "data": {
        "event0": {
            "lat": "-180",
            "lon": "179.99999991618094",
            "alt": "-21474836.48",
            "area": "21474836470000",
            "ellipse_major": "21474836.469999999",
            "ellipse_minor": "0",
            "ellipse_azimuth": "-8.3819031715393066e-08",
            "text_label": "\u0001\b\f\n\r\t\\",
            "input_scale_km_per_pix": "-21474.836480000002",
            "input0": {
                "max": "0",
                "average": "0"
            },
            "input1": {
                "max": "0",
                "average": "0"
            },
            "input2": {
                "max": "21474836.469999999",
                "average": "0"
            }
        }
    }
}
)";
    EXPECT_EQ(ozk::jsonText(tree), expected);
}

} // namespace
