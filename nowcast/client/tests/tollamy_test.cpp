// tollamy run as a program against a listener that records the request
// bytes, and against a real brisca.

#include "service_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using ozk::test::ChildOptions;
using ozk::test::ChildProcess;

namespace {

std::string hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Accepts one connection on a port of 127.0.0.1, records the request (its
// header and as many body bytes as "Content-Length" announces) and answers
// with fixed bytes.
class RecordingListener
{
public:
    explicit RecordingListener(std::string reply) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_fd, 4);
        m_thread = std::thread([this] { serve(); });
    }

    ~RecordingListener()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }

    unsigned short port() const { return m_port; }
    // The request bytes; valid once the client has ended.
    std::string request()
    {
        return m_request;
    }
    bool connected() const { return m_connected; }

private:
    void serve()
    {
        const int conn = ::accept(m_fd, nullptr, nullptr);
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
        std::size_t sent = 0;
        while (sent < m_reply.size()) {
            const ssize_t n = ::send(conn, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(conn);
    }

    std::string m_reply;
    int m_fd = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::string m_request;
    std::atomic<bool> m_connected{false};
};

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

class Tollamy : public ::testing::Test
{
protected:
    Tollamy() : m_body(std::string("CDF\x01\0\0binary\r\n", 14) + std::string(3000, '\xff'))
    {
        ozk::testing::writeFile(m_dir.file("input.nc"), m_body);
    }

    // Runs tollamy to its end; returns the exit status.
    int run(const std::vector<std::string>& args, const std::string& workDir = "")
    {
        ChildOptions options;
        options.workDir = workDir.empty() ? m_dir.path() : workDir;
        ChildProcess child(TOLLAMY_EXE, args, options);
        const auto status = child.waitExit(60s);
        m_out = child.out();
        m_err = child.err();
        return status.value_or(-1000);
    }

    static std::string echo(unsigned short port, const std::string& url, const std::string& method, int version,
                            const std::string& server = "127.0.0.1")
    {
        return "server: " + server + "\nport: " + std::to_string(port) + "\nurl: " + url + "\nmethod: " + method +
               "\nversion: " + std::to_string(version) + "\n";
    }

    ozk::testing::ScratchDir m_dir;
    std::string m_body;
    std::string m_out;
    std::string m_err;
};

}  // namespace

TEST_F(Tollamy, SendsTheFileWithItsFieldsInOrder)
{
    struct Case
    {
        std::string method;
        std::string version;
        std::string requestLine;
        bool withBody;
        int echoVersion;
    };
    const std::vector<Case> cases = {
        {"POST", "1.1", "POST /a/b?c=1 HTTP/1.1", true, 11},
        {"PUT", "1.1", "PUT /a/b?c=1 HTTP/1.1", true, 11},
        {"POST", "1.0", "POST /a/b?c=1 HTTP/1.0", true, 10},
        {"POST", "2", "POST /a/b?c=1 HTTP/1.0", true, 10},
        {"POST", "1.10", "POST /a/b?c=1 HTTP/1.0", true, 10},
        {"post", "1.1", "GET /a/b?c=1 HTTP/1.1", false, 11},
        {"put", "1.1", "GET /a/b?c=1 HTTP/1.1", false, 11},
        {"DELETE", "1.1", "GET /a/b?c=1 HTTP/1.1", false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.version);
        RecordingListener listener(kReply);
        const int status = run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-u", "/a/b?c=1", "-m",
                                c.method, "-f", "input.nc", "-v", c.version});
        EXPECT_EQ(status, 0);
        const std::string fields = "Host: 127.0.0.1\r\nAccept-Encoding: identity;q=1.0, *;q=0\r\n"
                                   "Content-Type: application/x-netcdf\r\nAccept: */*\r\n\r\n";
        const std::string expected =
            c.withBody ? c.requestLine + "\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n" + fields + m_body
                       : c.requestLine + "\r\n" + fields;
        EXPECT_EQ(listener.request(), expected);
        EXPECT_EQ(m_out, echo(listener.port(), "/a/b?c=1", c.method, c.echoVersion) + "\nRESPONSE BEGIN:\n" + kReply +
                             "RESPONSE END: \n");
        EXPECT_EQ(m_err, "");
    }
}

TEST_F(Tollamy, PrintsTheWholeReplyBetweenTheMarkers)
{
    const std::vector<std::string> replies = {
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 7\r\n\r\nbad\n\r\n\n",
        "HTTP/1.0 200 OK\r\nContent-Type: application/x-netcdf\r\nContent-Length: 6\r\n\r\n" + std::string("\x89HD\0F\n", 6),
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    };
    for (const auto& reply : replies) {
        RecordingListener listener(reply);
        EXPECT_EQ(run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-f", "input.nc"}), 0);
        EXPECT_EQ(m_out, echo(listener.port(), "/plenk-nowcast/api/v2/mvf/", "POST", 11) + "\nRESPONSE BEGIN:\n" +
                             reply + "RESPONSE END: \n");
    }
}

TEST_F(Tollamy, ReplyOverTheBodyLimitIsReportedNotPrinted)
{
    const std::size_t limit = 8388608;
    for (const std::size_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        RecordingListener listener("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                                   std::string(size, 'r'));
        EXPECT_EQ(run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-f", "input.nc"}), 0);
        const bool printed = m_out.find("RESPONSE BEGIN:") != std::string::npos;
        EXPECT_EQ(printed, size == limit);
        EXPECT_EQ(m_err, size == limit ? "" : "read: body limit exceeded\n");
    }
}

TEST_F(Tollamy, UnknownOptionsAndBareArgumentsAreIgnored)
{
    RecordingListener listener(kReply);
    EXPECT_EQ(run({"stray", "--colour", "blue", "-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-f",
                   "input.nc", "another"}),
              0);
    EXPECT_EQ(listener.request().substr(0, 35), "POST /plenk-nowcast/api/v2/mvf/ HTT");
    EXPECT_NE(m_out.find("RESPONSE END: \n"), std::string::npos);
}

TEST_F(Tollamy, MissingInputFileEndsWithStatus1AndSendsNothing)
{
    RecordingListener listener(kReply);
    for (const std::string file : {"missing.nc", "."}) {
        EXPECT_EQ(run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-f", file}), 1);
        EXPECT_EQ(m_out, echo(listener.port(), "/plenk-nowcast/api/v2/mvf/", "POST", 11) + "Input nc file not found\n");
    }
    EXPECT_FALSE(listener.connected());
}

TEST_F(Tollamy, DefaultsPostTheLocalFileToTheLocalMachine)
{
    // Run where no cdfV4Square.nc lies, so that nothing is sent.
    ozk::testing::ScratchDir empty;
    EXPECT_EQ(run({}, empty.path()), 1);
    EXPECT_EQ(m_out, echo(31004, "/plenk-nowcast/api/v2/mvf/", "POST", 11, hostName()) + "Input nc file not found\n");
}

TEST_F(Tollamy, ServerNotRunningIsReportedWithStatus0)
{
    const unsigned short port = ozk::test::freePort();
    EXPECT_EQ(run({"-s", "127.0.0.1", "-p", std::to_string(port), "-f", "input.nc"}), 0);
    EXPECT_EQ(m_err, "connect: Connection refused\n");
    EXPECT_EQ(m_out, echo(port, "/plenk-nowcast/api/v2/mvf/", "POST", 11));
}

TEST_F(Tollamy, HelpAndOptionErrorsPrintTheUsage)
{
    const std::string usageStart = "Usage: \ntollamy -s " + hostName() + " -p 80 -u /api/v1/test\nOptions:\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--help"}, {"-p", "abc"},
                                                {"-p", "70000"}, {"-p"}}) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_EQ(run(args), 0);
        const bool isHelp = args.front() != "-p";
        const auto at = m_out.find(usageStart);
        ASSERT_NE(at, std::string::npos) << m_out;
        if (isHelp) {
            EXPECT_EQ(at, 0u);
        } else {
            // The option error's text on its own line first.
            EXPECT_GT(at, 1u);
            EXPECT_EQ(m_out[at - 1], '\n');
            EXPECT_EQ(m_out.find('\n'), at - 1);
        }
        for (const std::string option : {"-h [ --help ]", "-s [ --server ] arg", "-p [ --port ] arg (=31004)",
                                         "-u [ --url ] arg (=/plenk-nowcast/api/v2/mvf/)", "-m [ --method ] arg (=POST)",
                                         "-f [ --filepath ] arg (=cdfV4Square.nc)", "-v [ --version ] arg (=1.1)"})
            EXPECT_NE(m_out.find(option), std::string::npos) << option;
        EXPECT_EQ(m_out.substr(m_out.size() - 2), "\n\n");
        EXPECT_EQ(m_out.find("server: "), std::string::npos);
    }
}

TEST_F(Tollamy, TalksToARealBrisca)
{
    ozk::testing::writeFile(m_dir.file("sequence.nc"), ozk::test::netcdfSequence(3, 40, 50, 2, 1));
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}};
    auto brisca = ozk::test::startServer(
        BRISCA_EXE, [](unsigned short p) { return std::vector<std::string>{"-p", std::to_string(p)}; }, options);
    const std::string port = std::to_string(brisca.port);

    EXPECT_EQ(run({"-s", "127.0.0.1", "-p", port, "-u", "/plenk-nowcast/api/v2/health", "-f", "input.nc"}), 0);
    EXPECT_EQ(m_out, echo(brisca.port, "/plenk-nowcast/api/v2/health", "POST", 11) +
                         "\nRESPONSE BEGIN:\nHTTP/1.1 200 OK\r\nContent-Type: application/x-netcdf\r\n"
                         "Connection: close\r\nContent-Length: 15\r\n\r\n{\"status\":\"UP\"}RESPONSE END: \n");

    EXPECT_EQ(run({"-s", "127.0.0.1", "-p", port, "-f", "sequence.nc", "-v", "1.0"}), 0);
    const std::string begin = "\nRESPONSE BEGIN:\n";
    const auto at = m_out.find(begin);
    ASSERT_NE(at, std::string::npos) << m_out;
    const std::string end = "RESPONSE END: \n";
    ASSERT_EQ(m_out.substr(m_out.size() - end.size()), end);
    const auto replies = ozk::test::parseReplies(m_out.substr(at + begin.size(), m_out.size() - end.size() - at - begin.size()));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].version(), 10);
    EXPECT_EQ(replies[0].result_int(), 200);
    const std::string reply = m_dir.file("reply.nc");
    ozk::testing::writeFile(reply, replies[0].body());
    EXPECT_EQ(ozk::testing::readOutputVariable(reply, "U").dims, (std::vector<std::size_t>{40, 50}));
    EXPECT_EQ(ozk::testing::readOutputVariable(reply, "V").dims, (std::vector<std::size_t>{40, 50}));
    EXPECT_TRUE(brisca.process->running());
}
