#pragma once
// Talking to a server on 127.0.0.1 over TCP: free ports, raw client sockets,
// requests in their wire form and the replies found in received bytes.

#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ozk {
namespace testing {

using Reply = boost::beast::http::response<boost::beast::http::string_body>;

// A port of 127.0.0.1 that was free a moment ago (bound to port 0 by the kernel).
unsigned short freePort();

// A port of 127.0.0.1 chosen by the kernel and held by a listening socket
// until the object goes; connections to it wait in its backlog until
// accept() takes them.
class HeldPort {
public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    unsigned short port() const { return m_port; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A connected TCP client socket on 127.0.0.1.
class RawClient {
public:
    explicit RawClient(unsigned short port, int receiveBuffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    // The receive buffer the kernel gave the socket (twice what was asked).
    int receiveBuffer() const;
    // Sends all bytes; false when the peer refused them.
    bool send(const std::string& bytes);
    void shutdownSend();
    // Closes with a reset instead of an orderly end of stream.
    void reset();
    // Reads until the peer closes the connection or `limit` passes; sets
    // `closed` to whether the end of the stream was seen.
    std::string readUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr);
    // Reads until at least `count` bytes arrived, the peer closes, or
    // `limit` passes.
    std::string readAtLeast(std::size_t count, std::chrono::milliseconds limit);
    void close();

private:
    // Reads while `wanted` holds for the bytes so far, until the peer closes
    // or `limit` passes.
    std::string readWhile(const std::function<bool(const std::string&)>& wanted,
                          std::chrono::milliseconds limit, bool* closed = nullptr);

    int m_fd = -1;
};

// Connects repeatedly until the port accepts or `limit` passes.
bool waitForPort(unsigned short port, std::chrono::milliseconds limit);

// Sends one request on a new connection and reads to the end of the stream.
std::string exchange(unsigned short port, const std::string& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// One request in its exact wire form.
std::string rawRequest(const std::string& method, const std::string& target, const std::string& body,
                       int version = 11, const std::string& extraFields = "");

// The replies found one after another in `bytes`; an incomplete tail is
// dropped.
std::vector<Reply> parseReplies(const std::string& bytes);

} // namespace testing
} // namespace ozk
