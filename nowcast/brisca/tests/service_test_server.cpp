// A server of the HTTP layer with test handlers, run as a child process by
// the layer's tests:
//   service_test_server <port> <timeout ms> <threads> <table>
// table "allpath": POST handler under "allpath" that answers by the first
// path segment (echo, close, big, huge, throw); "exact": the same handler under
// "/echo" only; "empty": "allpath" with no POST handler.

#include <detail/http_server.hpp>

#include <ozk/journal_logger.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

namespace http = boost::beast::http;

http_response answer(std::string body, std::string path)
{
    http_response res{http::status::ok, 11};
    res.set(http::field::content_type, "text/plain");
    if (path.rfind("/throw", 0) == 0)
        throw std::runtime_error("handler failed on " + body);
    if (path.rfind("/close", 0) == 0)
        res.set(http::field::connection, "close");
    if (path.rfind("/big", 0) == 0)
        res.body() = body + "|" + std::string(8 * 1024 * 1024, 'x');
    else if (path.rfind("/huge", 0) == 0)
        res.body() = body + "|" + std::string(16 * 1024 * 1024, 'x');
    else
        res.body() = "path=" + path + "\nbody=" + body;
    return res;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    ozk::JournalLogger::setLevel();
    const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
    const std::chrono::milliseconds timeout(std::stol(argv[2]));
    const int threads = std::stoi(argv[3]);
    const std::string table = argv[4];
    try {
        http_server server(boost::asio::ip::make_address("127.0.0.1"), port, threads, timeout);
        if (table == "allpath")
            server.register_endpoint("allpath", {}, {}, answer);
        else if (table == "exact")
            server.register_endpoint("/echo", {}, {}, answer);
        else if (table == "empty")
            server.register_endpoint("allpath", {}, {}, {});
        server.run();
    } catch (const std::exception& e) {
        http_server::exit_on_exception(e.what());
    }
    return 0;
}
