/*
 * Turns a URL path into a request code by the position of its segments. parse returns 0 when it
 * recognises the request and 1 otherwise, leaving the code and the error text in members for the
 * getters.
 */
#include <ozk/url_path_params.h>

#include <ozk/journal_logger.h>

#include <boost/tokenizer.hpp>

namespace ozk {

namespace {
const char* const kPathHint = "/plenk-nowcast/api/v2/mvf/";
}

UrlPathParams::UrlPathParams()
    : m_request(UNKNOWN), m_error(std::string("Unknown path param.  Should be ") + kPathHint)
{ }

int UrlPathParams::parse(std::string path)
{
    int result = 1;
    m_request = UNKNOWN;
    // Set before the loop so that a path with fewer than four segments, which never reaches the
    // request name, still returns 1 with a message.
    m_error = "Unknown path param " + path + " Should be " + kPathHint;
    JournalLogger::debug("path_and_query_params: " + path);

    std::string api_id;
    std::string version;
    // This separator drops empty segments, so leading, trailing and doubled slashes do not shift
    // the count: /plenk-nowcast/api/v2/mvf/ gives plenk-nowcast at 0, api at 1, v2 at 2 and mvf at
    // 3.
    const boost::char_separator<char> separator("/");
    const boost::tokenizer<boost::char_separator<char>> segments(path, separator);
    int i = 0;
    for (const std::string& segment : segments) {
        if (i == 1) {
            api_id = segment;
        } else if (i == 2) {
            version = segment;
            if (version != "v2") {
                JournalLogger::error(m_error);
                return 1;
            }
        } else if (i == 3) {
            result = 0;
            if (segment == "mvf") {
                m_request = MVF;
            } else if (segment == "advect") {
                m_request = ADVECT;
            } else if (segment == "health") {
                m_request = HEALTH;
            } else if (segment == "sleep") {
                m_request = SLEEP;
            } else {
                m_request = UNKNOWN;
                m_error = "Unknown param " + segment + " in path " + path;
                JournalLogger::error(m_error);
                result = 1;
            }
        }
        // Segments after the fourth are logged but do not change the result.
        JournalLogger::debug(segment);
        ++i;
    }
    JournalLogger::debug("api_id: " + api_id);
    JournalLogger::debug("version: " + version);
    JournalLogger::debug("algorithm_type: " + std::to_string(m_request));
    return result;
}

int UrlPathParams::get_request()
{
    return m_request;
}

std::string UrlPathParams::get_error_string()
{
    return m_error;
}

} // namespace ozk
