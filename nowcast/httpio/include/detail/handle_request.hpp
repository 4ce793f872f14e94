/*
 * Turns one parsed request into one response: it logs the request, refuses methods other than
 * POST, strips the query from the target, looks the path up in the endpoint table and passes the
 * body to the handler found. Both exits hand a finished response to the sender.
 */
#pragma once

#include "end_point.hpp"
#include "handlers.hpp"

#include <ozk/journal_logger.h>

#include <boost/beast/http.hpp>

#include <memory>
#include <string>
#include <utility>

// Answers one request through `send`, which is called exactly once.
// Every method but POST is rejected; a POST goes to the POST handler of
// the "allpath" entry.
template <class Body, class Allocator, class Send>
void handle_request(const std::shared_ptr<endpoint_table>& endpoints,
                    boost::beast::http::request<Body, boost::beast::http::basic_fields<Allocator>>&& req,
                    Send&& send)
{
    namespace http = boost::beast::http;

    if (ozk::JournalLogger::isInfoEnabled()) {
        const std::string target(req.target());
        ozk::JournalLogger::info("Header Method String: " + std::string(req.method_string()) +
                                 "  Method: " + std::string(http::to_string(req.method())) +
                                 "  Version: " + std::to_string(req.version()) +
                                 "  Data From Target: " + target + "  Target String: " + target);
    }

    if (req.method() != http::verb::post) {
        const std::string reason = "Unknown HTTP-method";
        http::response<http::string_body> res{http::status::bad_request, req.version()};
        res.set(http::field::server, "Boost.Beast/144");
        res.set(http::field::content_type, "text/html");
        // Carries over the client's wish to keep the connection, so a refused method does not by
        // itself end it.
        res.keep_alive(req.keep_alive());
        res.body() = reason;
        res.prepare_payload();
        send(std::move(res));
        return;
    }

    http::response<http::string_body> res;
    const std::string path = get_end_point(std::string(req.target()));
    bool answered = false;
    if (check_valid_end_point(endpoints, path)) {
        const auto entry = endpoints->find(catch_all_endpoint);
        // An empty std::function throws when called, so an entry without a POST handler is passed
        // over and answered with 400.
        if (entry != endpoints->end() && entry->second.post) {
            // The body is not needed after the hand-off: move it, however large.
            res = entry->second.post(std::string(std::move(req.body())), path);
            answered = true;
        }
    }
    if (!answered)
        res.result(http::status::bad_request);

    // Set after the handler has run, because assigning its response replaces the whole message,
    // version included. prepare_payload then derives the length field from the final body.
    res.version(req.version());
    res.prepare_payload();
    send(std::move(res));
}
