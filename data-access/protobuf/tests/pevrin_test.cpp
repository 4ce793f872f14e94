// pevrin on WARN products from the product generator.
#include "pipe_test_support.h"

#include "lumra_raw_data.pb.h"

#include <cmath>

namespace {

using namespace ozk::pipetest;
namespace pb = ozk::pb;

constexpr double kPi = 3.141592653589793;
constexpr long long kIngestUtc = 1494329696; // 2017-05-09 11:34:56 UTC: the stored 12:34:56, an hour less

class Pevrin : public PipeTest {
protected:
    // Writes the product, runs pevrin on it in the given time zone and parses the output file. A
    // clean run must print nothing on either stream. The checks here do not stop the test, so
    // after a failure the caller may get an empty payload and report further mismatches.
    pb::Payload convert(const gen::ProductImage& product, const std::string& timeZone = "UTC0")
    {
        const std::string input = writeProduct("warn.ovda", product);
        ChildOptions options;
        options.env = {{"TZ", timeZone}};
        const ProgramResult r = run(PEVRIN_PATH, {input, "-o", path("out.pb")}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        pb::Payload payload;
        const std::string bytes = ozk::testing::readFile(path("out.pb"));
        EXPECT_TRUE(payload.ParseFromString(bytes));
        return payload;
    }
};

TEST_F(Pevrin, EventsFieldByField)
{
    gen::EventRecord second = plainEvent(-kQuarterCircle, std::string(232, 'L')); // label without terminator
    // The lowest binary angle, half a circle: it must come out as -pi, not +pi.
    second.longitude = static_cast<std::int32_t>(0x80000000u);
    gen::EventRecord third = plainEvent(0, "");
    // Areas are scaled by 10000 and keep their sign: -2 becomes -20000, as the 3 of the first
    // event becomes 30000.
    third.area = -2;
    const pb::Payload payload = convert(gen::warnProduct({richEvent(), second, third}));

    EXPECT_EQ(payload.type(), pb::Payload::PRODUCT);
    const pb::Product& product = payload.product();
    EXPECT_EQ(product.type(), pb::Product::WARN);
    EXPECT_EQ(product.start_time().esec(), kIngestUtc);
    EXPECT_EQ(product.start_time().usec(), 0u);
    EXPECT_EQ(product.end_time().esec(), kIngestUtc);
    const pb::ProductEventsInfo& info = product.product_specific_info().events();
    EXPECT_EQ(info.event_type(), pb::ProductEventsInfo::CUSTOM_TYPE);
    EXPECT_EQ(info.custom_type(), "STORM");
    EXPECT_EQ(info.name(), "STORM");

    ASSERT_EQ(product.product_specific_data().events_size(), 3);
    const pb::Event& a = product.product_specific_data().events(0);
    // Latitude and longitude are in radians: 2^30 is a quarter circle, pi / 2, and -2^29 is -pi /
    // 4. The azimuth below is in degrees, so -2^30 gives -90. Altitude and ellipse axes are
    // hundredths: -250 becomes -2.5 and 1234 becomes 12.34.
    EXPECT_DOUBLE_EQ(a.latitude(), kPi / 2);
    EXPECT_DOUBLE_EQ(a.longitude(), -kPi / 4);
    EXPECT_DOUBLE_EQ(a.altitude(), -2.5);
    EXPECT_DOUBLE_EQ(a.area(), 30000.0);
    EXPECT_DOUBLE_EQ(a.ellipse_major(), 12.34);
    EXPECT_DOUBLE_EQ(a.ellipse_minor(), 0.05);
    EXPECT_DOUBLE_EQ(a.ellipse_azimuth(), -90.0);
    EXPECT_EQ(a.text_label(), "cell/1 \"big\"");
    EXPECT_FALSE(a.has_intensity());
    // The records have no time of their own in these tests; each event repeats the product time.
    EXPECT_EQ(a.start_time().esec(), kIngestUtc);
    EXPECT_EQ(a.end_time().esec(), kIngestUtc);

    const pb::Event& b = product.product_specific_data().events(1);
    EXPECT_DOUBLE_EQ(b.latitude(), -kPi / 2);
    EXPECT_DOUBLE_EQ(b.longitude(), -kPi);
    EXPECT_DOUBLE_EQ(b.altitude(), 0.01);
    EXPECT_EQ(b.text_label(), std::string(232, 'L'));

    const pb::Event& c = product.product_specific_data().events(2);
    EXPECT_DOUBLE_EQ(c.area(), -20000.0);
    // An empty label is still set in the message, so a reader can tell it from an absent one.
    EXPECT_TRUE(c.has_text_label());
    EXPECT_EQ(c.text_label(), "");
}

TEST_F(Pevrin, TimeFollowsTheProcessTimeZone)
{
    // POSIX zone strings count hours west of UTC as positive. "EET-2" is therefore two hours east,
    // where 11:34:56 local time is 09:34:56 UTC, 7200 seconds less; "ABC+5" moves the other way.
    const std::vector<std::pair<std::string, long long>> zones = {
        {"UTC0", kIngestUtc},
        {"EET-2", kIngestUtc - 7200},
        {"ABC+5", kIngestUtc + 5 * 3600},
        // In May this zone keeps summer time, but the record is read as standard time.
        {"CET-1CEST,M3.5.0,M10.5.0/3", kIngestUtc - 3600}};
    for (const auto& [tz, esec] : zones) {
        SCOPED_TRACE(tz);
        const pb::Payload payload = convert(gen::warnProduct({richEvent()}), tz);
        EXPECT_EQ(payload.product().start_time().esec(), esec);
        EXPECT_EQ(payload.product().product_specific_data().events(0).end_time().esec(), esec);
    }

    // Just after midnight the hour taken one less falls on the day before.
    gen::ProductImage early = gen::warnProduct({});
    // The last argument is in seconds of the day: 600 is 00:10:00, and the hour becomes -1, which
    // mktime normalises to 23:10 of the previous day.
    early.header.ingestTime(2017, 3, 1, 10 * 60);
    EXPECT_EQ(convert(early).product().start_time().esec(), 1488323400); // 2017-02-28 23:10:00 UTC
}

TEST_F(Pevrin, NoEventsGoldenBytesOnStandardOutput)
{
    const std::string input = writeProduct("warn.ovda", gen::warnProduct({}));
    const ProgramResult r = run(PEVRIN_PATH, {input, "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected =
        "08118a012c080c120808e0d2c6c80510001a0808e0d2c6c8051000221232100801120553544f524d1a0553544f524d3a00";
    std::string hex;
    // Unsigned, so that bytes from 0x80 up give a digit index of 8 to 15 and not a negative one.
    for (unsigned char ch : r.out) {
        static const char* digits = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    EXPECT_EQ(hex, expected);
    EXPECT_FALSE(std::filesystem::exists("-"));

    // A reader of payload lists finds nothing in it.
    pb::PayloadList list;
    // Parsing must succeed: a reader expecting a list sees no entries rather than an error.
    EXPECT_TRUE(list.ParseFromString(r.out));
    EXPECT_EQ(list.payload_size(), 0);
}

TEST_F(Pevrin, EmptyOutputNameIsAFileThatCannotBeOpened)
{
    const std::string input = writeProduct("warn.ovda", gen::warnProduct({richEvent()}));
    const ProgramResult r = run(PEVRIN_PATH, {input, "-o", ""});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Failed to open output file  !\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
