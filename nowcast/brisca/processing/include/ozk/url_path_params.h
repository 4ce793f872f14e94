#pragma once
// Parser of the motion-field API path:
//   /<service>/<api id>/v2/<action>[/anything...]
// Segments are cut at "/", empty segments are dropped, a "?" has no meaning.
//
//   #include <ozk/url_path_params.h>     (target brisca_processing)

#include <string>

namespace ozk {

class UrlPathParams {
public:
    // Request codes returned by get_request().
    enum Request { MVF = 0, ADVECT = 1, SLEEP = 2, HEALTH = 3, UNKNOWN = 4 };

    UrlPathParams();

    // Returns 0 when the path names a valid action, 1 otherwise; sets the
    // request code and the error text. Every call starts afresh.
    int parse(std::string path);

    int get_request();
    std::string get_error_string();

private:
    int m_request;
    std::string m_error;
};

} // namespace ozk
