// A server of the HTTP layer with test handlers, run as a child process by
// the layer's tests:
//   service_test_server <port> <timeout ms> <threads> <table> [<send buffer>]
// table "allpath": POST handler under "allpath" that answers by the first
// path segment (echo, close, big, huge, throw); "exact": the same handler under
// "/echo" only; "empty": "allpath" with no POST handler.
// A send buffer size (bytes) is set on the listening socket, whose accepted
// connections inherit it instead of the kernel's growing buffers; the size
// the kernel made of it is written as "send buffer: <bytes>" before the
// server runs.

#include <detail/http_server.hpp>

#include <ozk/journal_logger.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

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

// The listening TCP socket of this process on `port`, -1 when there is none.
int listeningSocket(unsigned short port)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(files.rlim_cur, 4096)); ++fd) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
            continue;
        sockaddr_in address{};
        length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

// Sets the send buffer of the connections the server will accept; returns
// the size the kernel made of it.
int setSendBuffer(unsigned short port, int bytes)
{
    const int fd = listeningSocket(port);
    int size = 0;
    socklen_t length = sizeof size;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
        throw std::runtime_error("cannot set the send buffer");
    return size;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6)
        return 2;
    ozk::JournalLogger::setLevel();
    const auto port = static_cast<unsigned short>(std::stoi(argv[1]));
    const std::chrono::milliseconds timeout(std::stol(argv[2]));
    const int threads = std::stoi(argv[3]);
    const std::string table = argv[4];
    const int sendBuffer = argc == 6 ? std::stoi(argv[5]) : 0;
    try {
        http_server server(boost::asio::ip::make_address("127.0.0.1"), port, threads, timeout);
        if (table == "allpath")
            server.register_endpoint("allpath", {}, {}, answer);
        else if (table == "exact")
            server.register_endpoint("/echo", {}, {}, answer);
        else if (table == "empty")
            server.register_endpoint("allpath", {}, {}, {});
        if (sendBuffer > 0)
            std::cout << "send buffer: " << setSendBuffer(port, sendBuffer) << std::endl;
        server.run();
    } catch (const std::exception& e) {
        http_server::exit_on_exception(e.what());
    }
    return 0;
}
