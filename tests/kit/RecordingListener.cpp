#include <ozk/testkit/RecordingListener.h>

#include <ozk/testkit/Wait.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ozk {
namespace testing {

namespace {

// Bytes sent on `fd` that the peer has not acknowledged yet; -1 when the
// socket cannot tell (it failed, and the next send says so).
int unacknowledged(int fd)
{
    int bytes = -1;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

} // namespace

RecordingListener::RecordingListener(std::string reply)
    : RecordingListener(std::vector<std::string>{std::move(reply)})
{ }

RecordingListener::RecordingListener(std::vector<std::string> pieces, Ending ending)
    : m_pieces(std::move(pieces)), m_ending(ending), m_thread([this] { serve(); })
{ }

RecordingListener::~RecordingListener()
{
    // Ends an accept() that is still waiting.
    ::shutdown(m_listening.fd(), SHUT_RDWR);
    m_thread.join();
}

void RecordingListener::serve()
{
    const int conn = ::accept(m_listening.fd(), nullptr, nullptr);
    if (conn < 0)
        return;
    m_connected = true;
    std::string data;
    char buf[65536];
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        const auto end = data.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            std::size_t length = 0;
            const auto field = data.find("Content-Length: ");
            if (field != std::string::npos && field < end)
                length = std::stoul(data.substr(field + 16));
            wanted = end + 4 + length;
        }
    }
    m_request = data;
    for (std::size_t piece = 0; piece < m_pieces.size(); ++piece) {
        // Each piece leaves only once the peer has acknowledged the one
        // before: the pieces arrive apart, for a client that must join them.
        if (piece > 0 && !waitFor([&] { return unacknowledged(conn) <= 0; }, "the previous piece acknowledged"))
            break;
        const std::string& bytes = m_pieces[piece];
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
    }
    if (m_ending == Ending::Reset) {
        const linger abort{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(conn);
}

} // namespace testing
} // namespace ozk
