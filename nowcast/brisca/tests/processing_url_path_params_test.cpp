/*
 * Checks how UrlPathParams turns a request path into a return value, a request number and an error
 * text, and which lines it logs on the way. One table drives the parse results on a fresh object
 * per path. A second table compares the complete log text at debug level, which pins the order of
 * the steps inside the parser. Reusing one object shows that no result is carried over from an
 * earlier path.
 */
#include "processing_log_capture.h"

#include <ozk/journal_logger.h>
#include <ozk/url_path_params.h>

#include <gtest/gtest.h>

namespace ozk {
namespace {

// The leading space separates the hint from the path before it, so an empty path gives two spaces
// in a row.
const std::string kHint = " Should be /plenk-nowcast/api/v2/mvf/";

// Before any parse the request is already 4, the value a failed parse reports. The text has a full
// stop after "param", which parse("") does not produce.
TEST(UrlPathParams, InitialState)
{
    UrlPathParams params;
    EXPECT_EQ(params.get_request(), 4);
    EXPECT_EQ(params.get_error_string(), "Unknown path param.  Should be /plenk-nowcast/api/v2/mvf/");
}

TEST(UrlPathParams, PathTable)
{
    struct Case {
        std::string path;
        int result;
        int request;
        std::string error; // empty: the step-1 text for this path
    };
    // Empty segments between slashes do not count, so "plenk-nowcast///api//v2/mvf" still has mvf
    // as its fourth segment. The third must be exactly v2 and the fourth picks the request; later
    // ones are ignored. A query after a slash is therefore a harmless fifth segment, while in
    // "mvf?x=1" it belongs to the fourth and spoils the match.
    const std::vector<Case> cases = {
        {"/plenk-nowcast/api/v2/mvf/", 0, 0, ""},
        {"/plenk-nowcast/api/v2/mvf/mvf/", 0, 0, ""},
        {"/plenk-nowcast/api/v2/mvf/?params1=one&param2=two", 0, 0, ""},
        {"//plenk-nowcast/api/v2/mvf/?param1=one&param2=two", 0, 0, ""},
        {"plenk-nowcast///api//v2/mvf", 0, 0, ""},
        {"/x/y/v2/advect", 0, 1, ""},
        {"/x/y/v2/sleep/", 0, 2, ""},
        {"/any/thing/v2/health", 0, 3, ""},
        {"/f1/?params1=one&param2=two", 1, 4, ""},
        {"", 1, 4, ""},
        {"/plenk-nowcast/api/v2", 1, 4, ""},
        {"/plenk-nowcast/api/v3/mvf/", 1, 4, ""},
        {"/plenk-nowcast/api/V2/mvf/", 1, 4, ""},
        {"/plenk-nowcast/api/v2/mvf1/", 1, 4, "Unknown param mvf1 in path /plenk-nowcast/api/v2/mvf1/"},
        {"/plenk-nowcast/api/v2/mvf?x=1", 1, 4,
         "Unknown param mvf?x=1 in path /plenk-nowcast/api/v2/mvf?x=1"},
        {"/plenk-nowcast/api/v2/MVF/", 1, 4, "Unknown param MVF in path /plenk-nowcast/api/v2/MVF/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UrlPathParams params;
        EXPECT_EQ(params.parse(c.path), c.result);
        EXPECT_EQ(params.get_request(), c.request);
        // The error text is filled on success too, so callers must judge by the return value and
        // not by an empty text.
        const std::string error = c.error.empty() ? "Unknown path param " + c.path + kHint : c.error;
        EXPECT_EQ(params.get_error_string(), error);
    }
}

// The first parse leaves request 3; the second stops short of a fourth segment and must bring back
// 4 instead of keeping the 3.
TEST(UrlPathParams, EachParseStartsAfresh)
{
    UrlPathParams params;
    EXPECT_EQ(params.parse("/a/b/v2/health"), 0);
    EXPECT_EQ(params.parse("/a/b"), 1);
    EXPECT_EQ(params.get_request(), 4);
    EXPECT_EQ(params.get_error_string(), "Unknown path param /a/b" + kHint);
}

class UrlPathParamsLog : public ::testing::Test {
protected:
    // The level is static and shared by the whole test process, so TearDown has to set it back for
    // the tests that run later.
    void SetUp() override { JournalLogger::level = 7; }
    void TearDown() override { JournalLogger::level = 6; }
};

TEST_F(UrlPathParamsLog, DebugAndErrorLines)
{
    struct Case {
        std::string path;
        std::string log;
    };
    // An unknown fourth segment, unlike a wrong version, does not stop the parser: its error line
    // comes before the segment's own debug line, and the summary still follows with type 4.
    const std::vector<Case> cases = {
        {"/s/api/v2/mvf/x",
         "[DEBUG]: path_and_query_params: /s/api/v2/mvf/x\n[DEBUG]: s\n[DEBUG]: api\n[DEBUG]: v2\n"
         "[DEBUG]: mvf\n[DEBUG]: x\n[DEBUG]: api_id: api\n[DEBUG]: version: v2\n"
         "[DEBUG]: algorithm_type: 0\n"},
        // A wrong version stops at once: no line for it, no summary.
        {"/s/api/v3/mvf",
         "[DEBUG]: path_and_query_params: /s/api/v3/mvf\n[DEBUG]: s\n[DEBUG]: api\n"
         "[ERROR]: Unknown path param /s/api/v3/mvf Should be /plenk-nowcast/api/v2/mvf/\n"},
        {"/s/api/v2/bad",
         "[DEBUG]: path_and_query_params: /s/api/v2/bad\n[DEBUG]: s\n[DEBUG]: api\n[DEBUG]: v2\n"
         "[ERROR]: Unknown param bad in path /s/api/v2/bad\n[DEBUG]: bad\n[DEBUG]: api_id: api\n"
         "[DEBUG]: version: v2\n[DEBUG]: algorithm_type: 4\n"},
        // Too short: no error line.
        {"/s/api",
         "[DEBUG]: path_and_query_params: /s/api\n[DEBUG]: s\n[DEBUG]: api\n[DEBUG]: api_id: api\n"
         "[DEBUG]: version: \n[DEBUG]: algorithm_type: 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Made anew for each path and before the parser, so the text holds this case's lines
        // alone, including any from the constructor.
        testing::CoutCapture capture;
        UrlPathParams params;
        params.parse(c.path);
        EXPECT_EQ(capture.text(), c.log);
    }
}

} // namespace
} // namespace ozk
