#include <ozk/testkit/Loopback.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ozk {
namespace testing {

namespace {

using Clock = std::chrono::steady_clock;

// The message uses errno as it stands, so no call that may change it can come between the failure
// and this one.
void check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Waits until the socket is readable or the deadline passes.
bool pollIn(int fd, Clock::time_point deadline)
{
    // Rounded down to whole milliseconds: less than 1 ms left counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    // A hangup or socket error also counts as ready, and the recv that follows reports it.
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

} // namespace

namespace {

// A TCP socket bound to a port of 127.0.0.1 chosen by the kernel; closed
// and errno kept when binding fails.
int boundSocket(unsigned short& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "socket");
    // Port 0 lets the kernel choose; getsockname then writes the chosen port into addr.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!bound) {
        // close may overwrite errno, which check needs for its message.
        const int error = errno;
        ::close(fd);
        errno = error;
        check(false, "bind");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

// The socket is closed before the return, so nothing reserves the port afterwards. HeldPort keeps
// its port taken for as long as it lives.
unsigned short freePort()
{
    unsigned short port = 0;
    ::close(boundSocket(port));
    return port;
}

HeldPort::HeldPort()
{
    m_fd = boundSocket(m_port);
    // Listening without ever accepting: clients can connect while the queue has room, but nobody
    // answers them.
    if (::listen(m_fd, 16) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        const int error = errno;
        ::close(m_fd);
        errno = error;
        check(false, "listen");
    }
}

HeldPort::~HeldPort()
{
    ::close(m_fd);
}

RawClient::RawClient(unsigned short port, int receiveBuffer)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(m_fd >= 0, "socket");
    // Set before connect, because TCP agrees on the window scale during the handshake. Zero or
    // less keeps the system's default.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr = loopback(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        close();
}

RawClient::~RawClient()
{
    close();
}

// One send may take only part of the bytes, so it repeats from where the last one stopped.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test.
bool RawClient::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The size the kernel reports, not the one asked for: Linux doubles the request for its own
// bookkeeping, within its limits.
int RawClient::receiveBuffer() const
{
    int size = 0;
    socklen_t len = sizeof size;
    check(::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0, "getsockopt");
    return size;
}

// The peer sees the end of the input, while its replies can still be read.
void RawClient::shutdownSend()
{
    ::shutdown(m_fd, SHUT_WR);
}

// wanted is asked before each wait, so a condition already met returns without reading. What has
// arrived is returned in every case. closed becomes true at the peer's end of stream or on a
// failed receive, and false when the time ran out or wanted was satisfied.
std::string RawClient::readWhile(const std::function<bool(const std::string&)>& wanted,
                                 std::chrono::milliseconds limit, bool* closed)
{
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buf[65536];
    bool eof = false;
    while (wanted(data) && pollIn(m_fd, deadline)) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            eof = true;
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    if (closed)
        *closed = eof;
    return data;
}

std::string RawClient::readUntilClosed(std::chrono::milliseconds limit, bool* closed)
{
    return readWhile([](const std::string&) { return true; }, limit, closed);
}

// May return more than count, since a receive takes what is there: with count 10 and 30 bytes
// waiting, all 30 come back. Fewer come back at the deadline or when the peer closes.
std::string RawClient::readAtLeast(std::size_t count, std::chrono::milliseconds limit)
{
    return readWhile([count](const std::string& data) { return data.size() < count; }, limit);
}

void RawClient::reset()
{
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset
    // instead of an orderly end.
    const linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

void RawClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close do nothing, which the destructor relies on after reset or a failed
    // connection.
    m_fd = -1;
}

// Each try is a real connection that closes without sending, so the server sees it. A limit of 0
// returns false without trying.
bool waitForPort(unsigned short port, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (RawClient(port).connected())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Empty when the connection or the sending fails, and also when no bytes come back. A server that
// keeps the connection open makes this last the whole limit.
std::string exchange(unsigned short port, const std::string& request, std::chrono::milliseconds limit)
{
    RawClient client(port);
    if (!client.connected() || !client.send(request))
        return {};
    return client.readUntilClosed(limit);
}

std::string rawRequest(const std::string& method, const std::string& target, const std::string& body,
                       int version, const std::string& extraFields)
{
    std::ostringstream out;
    // The version is written as two digits: 11 gives HTTP/1.1 and 10 gives HTTP/1.0. Each line in
    // extraFields must bring its own "\r\n".
    out << method << ' ' << target << " HTTP/" << version / 10 << '.' << version % 10 << "\r\n"
        << "Host: 127.0.0.1\r\n"
        << extraFields;
    // POST and PUT state a length even for an empty body, as "Content-Length: 0".
    if (!body.empty() || method == "POST" || method == "PUT")
        out << "Content-Length: " << body.size() << "\r\n";
    out << "\r\n" << body;
    return out.str();
}

std::vector<Reply> parseReplies(const std::string& bytes)
{
    namespace http = boost::beast::http;
    std::vector<Reply> replies;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        http::response_parser<http::string_body> parser;
        // Without eager the parser would stop after the header and leave the body unread.
        parser.eager(true);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        const std::size_t used =
            parser.put(boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), ec);
        // A reply that is malformed or cut short ends the loop, and the complete ones before it
        // are kept. A body delimited only by the close of the connection never counts as done,
        // since the parser is not told of the end.
        if (ec || !parser.is_done())
            break;
        replies.push_back(parser.release());
        // Replies stand back to back, so the next one starts right after the bytes this one used.
        offset += used;
    }
    return replies;
}

} // namespace testing
} // namespace ozk
