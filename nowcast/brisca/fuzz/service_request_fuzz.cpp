// Feeds arbitrary bytes through the request parser the sessions use and
// answers every parsed request with handle_request. The first byte picks
// the endpoint table.

#include <detail/handle_request.hpp>

#include <ozk/journal_logger.h>

#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace http = boost::beast::http;

// Builds one of four tables from the remainder of choice by 4: an "allpath" entry with a callable,
// an "/echo" entry with one, an "allpath" entry whose handlers are all empty, or no entry.
std::shared_ptr<endpoint_table> makeTable(std::uint8_t choice)
{
    auto table = std::make_shared<endpoint_table>();
    // The response is always built as HTTP/1.1, so a 1.0 request passes the version check in the
    // fuzz target only if handle_request sets the version itself.
    const auto echo = [](std::string body, std::string path) {
        http_response res{http::status::ok, 11};
        res.set(http::field::connection, "close");
        res.body() = path + body;
        return res;
    };
    switch (choice % 4) {
    case 0: (*table)["allpath"] = handlers{{}, {}, echo}; break;
    case 1: (*table)["/echo"] = handlers{{}, {}, echo}; break;
    case 2: (*table)["allpath"] = handlers{}; break;
    default: break;
    }
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Keeps messages of severity 4 and above, warnings to debug, out of the fuzzer's output.
    ozk::JournalLogger::level = 3;
    const auto table = makeTable(data[0]);
    const char* p = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;

    // Each pass takes one request off the front, so requests sent back to back are handled in
    // turn.
    while (left > 0) {
        http::request_parser<http::string_body> parser;
        boost::system::error_code ec;
        std::size_t used = 0;
        // Lets one put go on from the header into the body instead of stopping between them.
        parser.eager(true);
        while (!parser.is_done() && used < left) {
            const std::size_t n = parser.put(boost::asio::buffer(p + used, left - used), ec);
            used += n;
            // A put that consumes nothing would repeat forever on the same bytes.
            if (ec || n == 0)
                break;
        }
        // The input ends here, so put_eof decides whether the message is complete and replaces the
        // need_more in ec with its verdict.
        if (ec == http::error::need_more && used == left)
            parser.put_eof(ec);
        if (ec || !parser.is_done())
            return 0;

        // Method and version are read before release() moves the message out of the parser.
        const bool isPost = parser.get().method() == http::verb::post;
        const unsigned version = parser.get().version();
        int sent = 0;
        handle_request(table, parser.release(), [&](http_response&& res) {
            ++sent;
            // The reply must carry the request's version, and anything but a POST must be refused
            // as a bad request.
            if (res.version() != version || (!isPost && res.result() != http::status::bad_request))
                std::abort();
            http::response_serializer<http::string_body> serializer(res);
            std::string wire;
            boost::system::error_code wec;
            while (!serializer.is_done() && !wec)
                serializer.next(wec, [&](boost::system::error_code&, const auto& buffers) {
                    for (const auto b : boost::beast::buffers_range_ref(buffers))
                        wire.append(static_cast<const char*>(b.data()), b.size());
                    // The serializer moves on only past bytes reported as consumed; without this
                    // the loop would not end.
                    serializer.consume(boost::asio::buffer_size(buffers));
                });
        });
        // Exactly one reply per request: neither silence nor a second call is accepted.
        if (sent != 1)
            std::abort();
        p += used;
        left -= used;
    }
    return 0;
}
