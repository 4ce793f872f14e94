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

TEST(PipeAngles, BinaryAnglesToRadiansAndDegrees) {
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

TEST(PipeNames, EnvironmentNamesMapToOptionNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OVDA_BIN", "bin"},   {"OVDA_PIPES", "pipes"}, {"OVDA_LOG", "log"},  {"OVDA_CONFIG", "config"},
        {"OVDA_TEMP", "temp"}, {"ovda_log", ""},        {"", ""},             {"OVDA_LOG ", ""},
    };
    for (const auto& [name, option] : cases) EXPECT_EQ(ozk::name_mapper_func(name), option) << name;
}

WarnEvent record(std::int32_t lat, std::int32_t lon, const std::string& label) {
    WarnEvent e;
    std::memset(&e, 0, sizeof e);
    e.latitude = lat;
    e.longitude = lon;
    std::memcpy(e.text_label, label.data(), std::min(label.size(), sizeof e.text_label));
    return e;
}

std::string bytesOf(const std::vector<WarnEvent>& events) {
    std::string bytes(events.size() * sizeof(WarnEvent), '\0');
    if (!events.empty()) std::memcpy(&bytes[0], events.data(), bytes.size());
    return bytes;
}

TEST(WarnEventRecords, DataMustHoldExactlyTheCount) {
    const std::string two = bytesOf({record(1, 2, "a"), record(3, 4, "b")});
    struct Case {
        const char* name;
        const char* data;
        std::size_t size;
        long long count;
        bool accepted;
    };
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
            if (c.count == 2) {
                EXPECT_EQ(events[1].latitude, 3);
                EXPECT_EQ(ozk::ovda::warnEventLabel(events[1]), "b");
            }
        } else {
            EXPECT_THROW(ozk::ovda::readWarnEvents(c.data, c.size, c.count), ozk::PipeError);
        }
    }
}

TEST(WarnEventRecords, LabelIsReadWithinItsField) {
    WarnEvent e = record(0, 0, std::string(231, 'x'));
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), std::string(231, 'x'));
    std::memset(e.text_label, 'y', sizeof e.text_label);  // no terminating zero
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), std::string(232, 'y'));
    std::memset(e.text_label, 0, sizeof e.text_label);
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), "");
    e.text_label[0] = 'q';
    e.text_label[2] = 'z';  // after the zero: not part of the label
    EXPECT_EQ(ozk::ovda::warnEventLabel(e), "q");
}

ptree warnProperties(int eventCount) {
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
    explicit TimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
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

TEST(WarnPayload, ProductTimeIsLocalWithTheHourOneLess) {
    struct Case {
        const char* tz;
        int hour, min, sec, day, mon, year;
        long long esec;
    };
    const long long march1 = 1614556800;  // 2021-03-01 00:00:00 UTC
    const std::vector<Case> cases = {
        {"UTC0", 0, 10, 0, 1, 3, 2021, march1 - 3600 + 600},   // 23:10 on 28 February
        {"UTC0", 12, 0, 0, 1, 3, 2021, march1 + 11 * 3600},
        {"UTC0", 0, 0, 0, 1, 1, 1970, -3600},
        {"EET-2", 12, 0, 0, 1, 3, 2021, march1 + 9 * 3600},    // two hours east of UTC
        {"XYZ+5", 12, 0, 0, 1, 3, 2021, march1 + 16 * 3600},   // five hours west
        {"UTC0", 1, 0, 60, 31, 12, 2020, march1 - 60 * 86400 + 60},  // 00:01:00 on 31 December
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.hour));
        TimeZone zone(c.tz);
        ptree p = warnProperties(0);
        p.put("ingest_time.hour", c.hour);
        p.put("ingest_time.min", c.min);
        p.put("ingest_time.sec", c.sec);
        p.put("ingest_time.day", c.day);
        p.put("ingest_time.mon", c.mon);
        p.put("ingest_time.year", c.year);
        const ozk::pb::Time t = ozk::warnProductTime(p);
        EXPECT_EQ(t.esec(), c.esec);
        EXPECT_TRUE(t.has_usec());
        EXPECT_EQ(t.usec(), 0u);
    }
}

TEST(WarnPayload, EventsFieldByField) {
    TimeZone zone("UTC0");
    WarnEvent a = record(1 << 30, -(1 << 29), "first");
    a.altitude = -250;
    a.area = 3;
    a.ellipse_major = 1234;
    a.ellipse_minor = 5;
    a.ellipse_azimuth = static_cast<std::int32_t>(3u << 30);
    a.input_scale = 99;  // not used by the protobuf pipe
    WarnEvent b = record(static_cast<std::int32_t>(1u << 31), 0, std::string(232, 'L'));

    const ozk::pb::Payload payload = ozk::warnPayload(warnProperties(2), {a, b});
    EXPECT_EQ(payload.type(), ozk::pb::Payload::PRODUCT);
    ASSERT_TRUE(payload.has_product());
    const ozk::pb::Product& product = payload.product();
    EXPECT_EQ(product.type(), ozk::pb::Product::WARN);
    const long long t = 1614556800 - 3000;
    EXPECT_EQ(product.start_time().esec(), t);
    EXPECT_EQ(product.end_time().esec(), t);
    EXPECT_EQ(product.product_specific_info().events().event_type(), ozk::pb::ProductEventsInfo::CUSTOM_TYPE);
    EXPECT_EQ(product.product_specific_info().events().custom_type(), "HAILSTORM");
    EXPECT_EQ(product.product_specific_info().events().name(), "HAILSTORM");
    EXPECT_EQ(product.source_ref_size(), 0);
    EXPECT_EQ(product.frame_size(), 0);

    ASSERT_EQ(product.product_specific_data().events_size(), 2);
    const ozk::pb::Event& e = product.product_specific_data().events(0);
    EXPECT_DOUBLE_EQ(e.latitude(), kPi / 2);
    EXPECT_DOUBLE_EQ(e.longitude(), -kPi / 4);
    EXPECT_DOUBLE_EQ(e.altitude(), -2.5);
    EXPECT_DOUBLE_EQ(e.area(), 30000.0);
    EXPECT_DOUBLE_EQ(e.ellipse_major(), 12.34);
    EXPECT_DOUBLE_EQ(e.ellipse_minor(), 0.05);
    EXPECT_DOUBLE_EQ(e.ellipse_azimuth(), -90.0);
    EXPECT_EQ(e.text_label(), "first");
    EXPECT_FALSE(e.has_intensity());
    EXPECT_EQ(e.start_time().esec(), t);
    EXPECT_EQ(e.end_time().esec(), t);

    const ozk::pb::Event& f = product.product_specific_data().events(1);
    EXPECT_DOUBLE_EQ(f.latitude(), -kPi);
    EXPECT_EQ(f.text_label(), std::string(232, 'L'));
    EXPECT_TRUE(payload.IsInitialized());
}

TEST(WarnPayload, NoEventsGoldenBytes) {
    TimeZone zone("UTC0");
    const ozk::pb::Payload payload = ozk::warnPayload(warnProperties(0), {});
    EXPECT_TRUE(payload.product().has_product_specific_data());
    EXPECT_EQ(payload.product().product_specific_data().events_size(), 0);

    // esec 1614553800 (23:10 on 28 February 2021) as a varint: c8 c5 f0 81 06
    const std::string time = std::string("\x08\xc8\xc5\xf0\x81\x06\x10\x00", 8);
    std::string info = std::string("\x08\x01\x12\x09", 4) + "HAILSTORM" + std::string("\x1a\x09", 2) + "HAILSTORM";
    std::string product;
    product += std::string("\x08\x0c", 2);                          // type WARN
    product += std::string("\x12\x08", 2) + time;                   // start_time
    product += std::string("\x1a\x08", 2) + time;                   // end_time
    product += "\x22" + std::string(1, static_cast<char>(info.size() + 2)) + "\x32" +
               std::string(1, static_cast<char>(info.size())) + info;  // product_specific_info.events
    product += std::string("\x3a\x00", 2);                          // empty product_specific_data
    const std::string expected = std::string("\x08\x11\x8a\x01", 4) + std::string(1, static_cast<char>(product.size())) + product;
    EXPECT_EQ(payload.SerializeAsString(), expected);
}

TEST(WarnJson, EventEntriesFollowTheDataObject) {
    WarnEvent e = record(1 << 30, -(1 << 30), "a/b\"c\\d\x1b\xe4");
    e.altitude = 1;
    e.area = 3;
    e.ellipse_major = 250;
    e.ellipse_minor = -250;
    e.ellipse_azimuth = static_cast<std::int32_t>(3u << 30);
    e.input_scale = 12345;
    const std::int32_t maxima[3] = {100, 10, 0};
    const std::int32_t averages[3] = {-5, 12345, 7};
    std::memcpy(e.input_max, maxima, sizeof maxima);
    std::memcpy(e.input_average, averages, sizeof averages);

    ptree tree = warnProperties(1);
    tree.put("input0.product_type", "PPI");
    ozk::addWarnEvents(tree, {e});
    const std::string expected = R"({
    "product_type": "WARN",
    "config_name": "WARNCFG",
    "radar": {
        "hardware_name": "HW1",
        "site_name": "SITE"
    },
    "ingest_time": {
        "year": "2021",
        "mon": "3",
        "day": "1",
        "hour": "0",
        "min": "10",
        "sec": "0"
    },
    "analysis_time": {
        "year": "2021",
        "mon": "3",
        "day": "1",
        "hour": "0",
        "min": "10",
        "sec": "0"
    },
    "category": "Event",
    "data": {
        "size": "0",
        "count": "1",
        "event0": {
            "lat": "90",
            "lon": "-90",
            "alt": "0.01",
            "area": "30000",
            "ellipse_major": "2.5",
            "ellipse_minor": "-2.5",
            "ellipse_azimuth": "-90",
            "text_label": "a\/b\"c\\d\u001B)" "\xe4" R"(",
            "input_scale_km_per_pix": "0.12345",
            "input0": {
                "max": "1",
                "average": "-0.050000000000000003"
            },
            "input1": {
                "max": "0.10000000000000001",
                "average": "123.45"
            },
            "input2": {
                "max": "0",
                "average": "0.070000000000000007"
            }
        }
    },
    "event_name": "HAILSTORM",
    "input0": {
        "product_type": "PPI"
    }
}
)";
    EXPECT_EQ(ozk::jsonText(tree), expected);
}

}  // namespace
