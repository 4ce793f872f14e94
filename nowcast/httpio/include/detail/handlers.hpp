#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <map>
#include <string>

using http_response = boost::beast::http::response<boost::beast::http::string_body>;
using http_request = boost::beast::http::request<boost::beast::http::string_body>;

// Handlers of one endpoint: GET takes nothing, PUT the body, POST the body
// and the request path.
struct handlers {
    std::function<http_response()> get;
    std::function<http_response(std::string)> put;
    std::function<http_response(std::string, std::string)> post;
};

// Endpoint table keyed by path; the key "allpath" catches every path.
using endpoint_table = std::map<const std::string, handlers>;

inline const std::string catch_all_endpoint = "allpath";
