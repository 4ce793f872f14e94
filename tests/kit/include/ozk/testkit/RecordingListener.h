#pragma once
// A listener that stands in for a server: it accepts one connection on a
// port of 127.0.0.1, records the request (its header and as many body bytes
// as "Content-Length" announces), answers with fixed bytes, sent in pieces
// a moment apart, and then closes the connection in order or with a reset.

#include <ozk/testkit/Loopback.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ozk {
namespace testing {

class RecordingListener {
public:
    enum class Ending { Close, Reset };

    explicit RecordingListener(std::string reply);
    RecordingListener(std::vector<std::string> pieces, Ending ending = Ending::Close);
    ~RecordingListener();
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    unsigned short port() const { return m_listening.port(); }
    // The request bytes; valid once the client has ended.
    std::string request() { return m_request; }
    bool connected() const { return m_connected; }

private:
    void serve();

    std::vector<std::string> m_pieces;
    Ending m_ending;
    HeldPort m_listening;
    std::string m_request;
    std::atomic<bool> m_connected{false};
    std::thread m_thread;
};

} // namespace testing
} // namespace ozk
