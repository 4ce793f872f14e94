// sollent on WARN products from the product generator: whole JSON documents.
#include "pipe_test_support.h"

namespace {

using namespace ozk::pipetest;

// Start of the document that the tests share. It ends inside the still open "data" object, after
// "size" and a newline, so each test appends "count", its events and the closing braces.
const std::string kHead = R"({
    "product_type": "WARN",
    "config_name": "WARNCFG",
    "radar": {
        "hardware_name": "TESTHW",
        "site_name": "TESTSITE"
    },
    "ingest_time": {
        "year": "2017",
        "mon": "5",
        "day": "9",
        "hour": "12",
        "min": "34",
        "sec": "56"
    },
    "analysis_time": {
        "year": "2017",
        "mon": "5",
        "day": "9",
        "hour": "12",
        "min": "30",
        "sec": "0"
    },
    "category": "Event",
    "data": {
        "size": "0",
)";

// Expected text for richEvent(). Numbers carry up to 17 significant digits, so 0.05 appears as
// 0.050000000000000003 while 12.34 stays short. The label's slash and quotes are escaped. The text
// ends without a newline, so a comma or the end of "data" can follow directly.
const std::string kRichEvent = R"(        "event0": {
            "lat": "90",
            "lon": "-45",
            "alt": "-2.5",
            "area": "30000",
            "ellipse_major": "12.34",
            "ellipse_minor": "0.050000000000000003",
            "ellipse_azimuth": "-90",
            "text_label": "cell\/1 \"big\"",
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
        })";

// Expected text for plainEvent() at position n: apart from latitude, label and an altitude of
// 0.01, the numbers are zero. Both strings go in verbatim, so the caller passes the label already
// escaped for JSON. As with kRichEvent, the separator after the last brace is left to the caller.
std::string plainEventJson(int n, const std::string& lat, const std::string& label)
{
    return "        \"event" + std::to_string(n) +
        "\": {\n"
        "            \"lat\": \"" +
        lat +
        "\",\n"
        "            \"lon\": \"0\",\n"
        "            \"alt\": \"0.01\",\n"
        "            \"area\": \"0\",\n"
        "            \"ellipse_major\": \"0\",\n"
        "            \"ellipse_minor\": \"0\",\n"
        "            \"ellipse_azimuth\": \"0\",\n"
        "            \"text_label\": \"" +
        label +
        "\",\n"
        "            \"input_scale_km_per_pix\": \"0\",\n"
        "            \"input0\": {\n                \"max\": \"0\",\n                \"average\": \"0\"\n    "
        "        },\n"
        "            \"input1\": {\n                \"max\": \"0\",\n                \"average\": \"0\"\n    "
        "        },\n"
        "            \"input2\": {\n                \"max\": \"0\",\n                \"average\": \"0\"\n    "
        "        }\n"
        "        }";
}

class Sollent : public PipeTest { };

TEST_F(Sollent, OneEventDocument)
{
    const std::string input = writeProduct("warn.ovda", gen::warnProduct({richEvent()}));
    const std::string expected = kHead + "        \"count\": \"1\",\n" + kRichEvent + "\n    },\n" +
        "    \"event_name\": \"STORM\"\n}\n";
    // No option, "-o -" and "-o" with an empty name must all give the same document on standard
    // output.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{input}, {input, "-o", "-"}, {input, "-o", ""}}) {
        // The last argument tells the three runs apart in a failure message: the input path, "-"
        // or an empty string.
        SCOPED_TRACE(args.back());
        const ProgramResult r = run(SOLLENT_PATH, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
    // "-" must be taken as standard output, not as the name of a file to create.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST_F(Sollent, ThreeEventsWithInputsToAFile)
{
    gen::ProductImage product = gen::warnProduct({richEvent(), plainEvent(kQuarterCircle / 2, "tab\there"),
                                                  plainEvent(0, std::string("esc\x1b\xc3\xa4", 6))});
    // Thresholds are given in hundredths: 1250 is expected as 12.5 and -10 as -0.1. Slot 1 stays
    // unset, so the document must go from "input0" straight to "input2" without renumbering.
    product.header.warnInput(0, 1, "PPIINPUT", 1250, 300);
    product.header.warnInput(2, 3, "CAP", -10, -60);
    const std::string input = writeProduct("warn.ovda", product);

    const std::string expected = kHead + "        \"count\": \"3\",\n" + kRichEvent + ",\n" +
        plainEventJson(1, "45", "tab\\there") + ",\n" + plainEventJson(2, "0", "esc\\u001B\xc3\xa4") +
        "\n    },\n" +
        "    \"event_name\": \"STORM\",\n"
        "    \"input0\": {\n"
        "        \"product_type\": \"PPI\",\n"
        "        \"product_name\": \"PPIINPUT\",\n"
        "        \"threshold\": \"12.5\",\n"
        "        \"time_sec\": \"300\"\n"
        "    },\n"
        "    \"input2\": {\n"
        "        \"product_type\": \"CAPPI\",\n"
        "        \"product_name\": \"CAP\",\n"
        "        \"threshold\": \"-0.10000000000000001\",\n"
        "        \"time_sec\": \"-60\"\n"
        "    }\n"
        "}\n";
    // Here the option stands before the input path, and with a real file name nothing may reach
    // standard output.
    const ProgramResult r = run(SOLLENT_PATH, {"-o", path("out.json"), input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ozk::testing::readFile(path("out.json")), expected);
}

TEST_F(Sollent, NoEventsLeavesTheTreeUnchanged)
{
    const std::string input = writeProduct("warn.ovda", gen::warnProduct({}));
    const ProgramResult r = run(SOLLENT_PATH, {input});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without events "count" is the last member of "data", so no comma may follow it.
    EXPECT_EQ(r.out, kHead + "        \"count\": \"0\"\n    },\n    \"event_name\": \"STORM\"\n}\n");
}

} // namespace
