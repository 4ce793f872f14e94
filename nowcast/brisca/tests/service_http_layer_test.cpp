// The HTTP server layer, run in a child process with test handlers and
// talked to over TCP on 127.0.0.1.

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/Server.h>
#include <ozk/testkit/Wait.h>

#include <detail/end_point.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using ozk::testing::ChildOptions;
using ozk::testing::ChildProcess;
using ozk::testing::parseReplies;
using ozk::testing::RawClient;
using ozk::testing::rawRequest;
using ozk::testing::waitFor;

namespace {

// The inactivity timeout of the test server: several seconds, so that a
// test process that the machine keeps waiting for a while does not lose its
// connection.
constexpr auto kTimeout = 5s;
// How long a test waits for a reply, a closed connection or a report.
constexpr auto kDeadline = ozk::testing::kGenerousDeadline;

// The test server, on a free port.
struct TestServer {
    unsigned short port = 0;
    std::unique_ptr<ChildProcess> process;
    int sendBuffer = 0; // of its connections, when the test set one

    // `sendBuffer` > 0 gives the accepted connections that send buffer
    // (before the kernel doubles it) instead of the kernel's growing ones.
    explicit TestServer(const std::string& table = "allpath", std::chrono::milliseconds timeout = kTimeout,
                        int threads = 4, const ChildOptions& options = {}, int sendBufferAsked = 0)
    {
        auto server = ozk::testing::startServer(
            TEST_SERVER_EXE,
            [&](unsigned short p) {
                std::vector<std::string> args{std::to_string(p), std::to_string(timeout.count()),
                                              std::to_string(threads), table};
                if (sendBufferAsked > 0)
                    args.push_back(std::to_string(sendBufferAsked));
                return args;
            },
            options);
        port = server.port;
        process = std::move(server.process);
        if (sendBufferAsked > 0) {
            // Connections made before the buffer was set would keep the
            // kernel's.
            const std::string line = "send buffer: ";
            if (!ozk::testing::waitForOutput(*process, "\n", kDeadline) || process->out().rfind(line, 0) != 0)
                throw std::runtime_error("the test server did not set its send buffer: " + process->err());
            sendBuffer = std::stoi(process->out().substr(line.size()));
        }
    }

    std::size_t handled() const
    {
        const std::string out = process->out();
        std::size_t count = 0;
        for (auto at = out.find("Header Method String: POST"); at != std::string::npos;
             at = out.find("Header Method String: POST", at + 1))
            ++count;
        return count;
    }
};

std::string echoBody(const std::string& path, const std::string& body)
{
    return "path=" + path + "\nbody=" + body;
}

} // namespace

TEST(EndPoint, PathIsTheTextBeforeTheFirstQuestionMark)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/plenk-nowcast/api/v2/mvf/", "/plenk-nowcast/api/v2/mvf/"},
        {"/a/b?x=1", "/a/b"},
        {"/a/b?x=1?y=2", "/a/b"},
        {"/a/b??x", "/a/b"},
        {"?x=1", ""},
        {"", ""},
    };
    for (const auto& [target, path] : cases)
        EXPECT_EQ(get_end_point(target), path) << target;
}

TEST(EndPoint, CatchAllOrExactPathIsValid)
{
    auto table = std::make_shared<endpoint_table>();
    EXPECT_FALSE(check_valid_end_point(table, "/a"));
    (*table)["/a"] = handlers{};
    EXPECT_TRUE(check_valid_end_point(table, "/a"));
    EXPECT_FALSE(check_valid_end_point(table, "/A"));
    EXPECT_FALSE(check_valid_end_point(table, "/a/"));
    (*table)["allpath"] = handlers{};
    EXPECT_TRUE(check_valid_end_point(table, "/anything"));
}

class HttpLayer : public ::testing::Test {
protected:
    TestServer server;
};

TEST_F(HttpLayer, EveryMethodButPostIsRejectedAndTheConnectionStaysUsable)
{
    // The rejection is the same whatever the method: HEAD too gets the
    // reason as body.
    const std::string expected =
        "HTTP/1.1 400 Bad Request\r\nServer: Boost.Beast/144\r\nContent-Type: text/html\r\n"
        "Content-Length: 19\r\n\r\nUnknown HTTP-method";
    for (const std::string method : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
        SCOPED_TRACE(method);
        RawClient client(server.port);
        ASSERT_TRUE(client.send(rawRequest(method, "/x/y?z=1", method == "PUT" ? "data" : "")));
        EXPECT_EQ(client.readAtLeast(expected.size(), kDeadline), expected);
        // The same connection still answers a POST, and nothing else: the
        // end of sending lets the server close once it has answered.
        ASSERT_TRUE(client.send(rawRequest("POST", "/echo", "after")));
        client.shutdownSend();
        const std::string bytes = client.readUntilClosed(kDeadline);
        const auto replies = parseReplies(bytes);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].body(), echoBody("/echo", "after"));
        EXPECT_EQ(bytes.substr(bytes.find("\r\n\r\n") + 4), echoBody("/echo", "after"));
    }
}

TEST_F(HttpLayer, RejectionOfHttp10RequestEndsTheConnection)
{
    RawClient client(server.port);
    ASSERT_TRUE(client.send(rawRequest("GET", "/", "", 10)));
    bool closed = false;
    const std::string reply = client.readUntilClosed(kDeadline, &closed);
    EXPECT_EQ(reply,
              "HTTP/1.0 400 Bad Request\r\nServer: Boost.Beast/144\r\nContent-Type: text/html\r\n"
              "Content-Length: 19\r\n\r\nUnknown HTTP-method");
    EXPECT_TRUE(closed);
}

TEST_F(HttpLayer, PostReachesTheCatchAllHandlerWithThePath)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/echo", "/echo"},
        {"/plenk-nowcast/api/v2/mvf/?a=1&b=2", "/plenk-nowcast/api/v2/mvf/"},
        {"/p?q?r", "/p"},
        {"/any/other/path", "/any/other/path"},
    };
    for (const auto& [target, path] : cases) {
        SCOPED_TRACE(target);
        const auto replies =
            parseReplies(ozk::testing::exchange(server.port, rawRequest("POST", target, "abc", 10)));
        ASSERT_EQ(replies.size(), 1u) << "server running: " << server.process->running() << ", its errors: "
                                      << server.process->err();
        EXPECT_EQ(replies[0].result_int(), 200);
        EXPECT_EQ(replies[0].body(), echoBody(path, "abc"));
    }
}

TEST_F(HttpLayer, ReplyCarriesTheRequestVersion)
{
    // The handler answers HTTP/1.1; an HTTP/1.0 request gets HTTP/1.0 and
    // the end of the connection after it.
    const std::string body = "x";
    const std::string reply = ozk::testing::exchange(server.port, rawRequest("POST", "/echo", body, 10));
    EXPECT_EQ(reply,
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\n" +
                  echoBody("/echo", body));
}

TEST_F(HttpLayer, BodyAtTheLimitIsAnsweredAndOneByteMoreIsNot)
{
    const std::string atLimit(1048576, 'b');
    {
        RawClient client(server.port);
        ASSERT_TRUE(client.send(rawRequest("POST", "/close", atLimit)));
        const auto replies = parseReplies(client.readUntilClosed(kDeadline));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].body(), echoBody("/close", atLimit));
    }
    {
        RawClient client(server.port);
        client.send(rawRequest("POST", "/close", atLimit + "b"));
        bool closed = false;
        EXPECT_EQ(client.readUntilClosed(kDeadline, &closed), "");
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(waitFor(
        [&] { return server.process->err().find("read: body limit exceeded\n") != std::string::npos; },
        "the report \"read: body limit exceeded\""))
        << server.process->err();
}

TEST_F(HttpLayer, MalformedRequestsGetNoReplyAndAreReported)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {rawRequest("POST", "/echo", "", 11, "X-Big: " + std::string(9000, 'h') + "\r\n"),
         "read: header limit exceeded\n"},
        {"this is not http\r\n\r\n", "read: "},
        {"POST /echo HTTP/1.1\r\nContent-Length: nine\r\n\r\n", "read: "},
    };
    for (const auto& [request, report] : cases) {
        const std::string before = server.process->err();
        RawClient client(server.port);
        client.send(request);
        bool closed = false;
        EXPECT_EQ(client.readUntilClosed(kDeadline, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_TRUE(waitFor(
            [&] { return server.process->err().find('\n', before.size()) != std::string::npos; },
            "a report line"));
        const std::string added = server.process->err().substr(before.size());
        EXPECT_EQ(added.rfind(report, 0), 0u) << added;
    }
    // The server still answers.
    EXPECT_EQ(parseReplies(ozk::testing::exchange(server.port, rawRequest("POST", "/close", "ok"))).size(),
              1u);
}

TEST_F(HttpLayer, SilentConnectionIsClosedAfterTheInactivityTimeWithoutAMessage)
{
    RawClient client(server.port);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    EXPECT_EQ(client.readUntilClosed(kDeadline, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout - 50ms);
    EXPECT_EQ(server.process->err(), "");
}

TEST_F(HttpLayer, HalfSentRequestIsClosedByTheTimer)
{
    RawClient client(server.port);
    const std::string request = rawRequest("POST", "/echo", std::string(1000, 'z'));
    ASSERT_TRUE(client.send(request.substr(0, request.size() - 500)));
    bool closed = false;
    EXPECT_EQ(client.readUntilClosed(kDeadline, &closed), "");
    EXPECT_TRUE(closed);
}

TEST_F(HttpLayer, RepliesToAHalfClosedConnectionAreWrittenInFull)
{
    // The client sends its request and shuts down its send side at once;
    // a reply larger than the socket buffers still arrives whole.
    for (int i = 0; i < 3; ++i) {
        RawClient client(server.port);
        ASSERT_TRUE(client.send(rawRequest("POST", "/big", "half")));
        client.shutdownSend();
        bool closed = false;
        const auto replies = parseReplies(client.readUntilClosed(kDeadline, &closed));
        EXPECT_TRUE(closed);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].body().size(), 5u + 8 * 1024 * 1024);
    }
    EXPECT_EQ(server.process->err(), "");
}

TEST_F(HttpLayer, PipelinedRequestsAreAnsweredInOrder)
{
    RawClient client(server.port);
    std::string batch;
    for (int i = 0; i < 6; ++i)
        batch += i == 3 ? rawRequest("GET", "/echo", "")
                        : rawRequest("POST", "/echo/" + std::to_string(i), "n" + std::to_string(i));
    ASSERT_TRUE(client.send(batch));
    client.shutdownSend();
    const auto replies = parseReplies(client.readUntilClosed(kDeadline));
    ASSERT_EQ(replies.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            EXPECT_EQ(replies[i].body(), "Unknown HTTP-method");
            continue;
        }
        EXPECT_EQ(replies[i].body(), echoBody("/echo/" + std::to_string(i), "n" + std::to_string(i)));
    }
}

TEST_F(HttpLayer, NothingIsWrittenAfterAReplyThatClosesTheConnection)
{
    RawClient client(server.port);
    ASSERT_TRUE(client.send(rawRequest("POST", "/echo", "1") + rawRequest("POST", "/close", "2") +
                            rawRequest("POST", "/echo", "3") + rawRequest("POST", "/echo", "4")));
    bool closed = false;
    const auto replies = parseReplies(client.readUntilClosed(kDeadline, &closed));
    EXPECT_TRUE(closed);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body(), echoBody("/echo", "1"));
    EXPECT_EQ(replies[1].body(), echoBody("/close", "2"));
    EXPECT_EQ(replies[1][boost::beast::http::field::connection], "close");
}

TEST_F(HttpLayer, AtMostEightRepliesWaitAndReadingResumesAfterThem)
{
    // Large replies to a client that does not read: the first write cannot
    // finish, as the reply (8 MB) is far larger than the server's small send
    // buffer and the client's receive buffer together, so the queue fills
    // and the server stops reading at 8.
    TestServer slow("allpath", kDeadline, 4, {}, 64 * 1024);
    RawClient client(slow.port, 4096);
    const std::size_t reply = 8 * 1024 * 1024;
    ASSERT_LT(static_cast<std::size_t>(slow.sendBuffer + client.receiveBuffer()), reply / 8);
    const int count = 12;
    std::string batch;
    for (int i = 0; i < count; ++i)
        batch += rawRequest("POST", "/big", std::to_string(i));
    ASSERT_TRUE(client.send(batch));
    EXPECT_TRUE(waitFor([&] { return slow.handled() >= 8; }, "8 handled requests"));
    // Taken before the client reads anything: a server that holds to the
    // bound can handle the ninth request only after a write made room, and
    // no write completes before the client reads (the buffers hold far less
    // than one reply). One that read on would have handled the ninth, already
    // received, before the test saw the eighth.
    EXPECT_EQ(slow.handled(), 8u);

    client.shutdownSend();
    const auto replies = parseReplies(client.readUntilClosed(kDeadline));
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(replies[i].body().substr(0, replies[i].body().find('|')), std::to_string(i));
    EXPECT_EQ(slow.handled(), static_cast<std::size_t>(count));
}

TEST(HttpLayerTable, PostWithoutCatchAllHandlerIsAnswered400WithEmptyBody)
{
    for (const std::string table : {"exact", "empty"}) {
        SCOPED_TRACE(table);
        TestServer server(table);
        for (const std::string target : {"/echo", "/other"}) {
            RawClient client(server.port);
            ASSERT_TRUE(client.send(rawRequest("POST", target, "abc")));
            // The end of sending lets the server close once it has answered:
            // everything it sends is read.
            client.shutdownSend();
            EXPECT_EQ(client.readUntilClosed(kDeadline), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        }
        EXPECT_TRUE(server.process->running());
    }
}

TEST(HttpLayerFailure, ExceptionFromAHandlerEndsTheProcessWithItsTextAndStatus1)
{
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        TestServer server("allpath", kTimeout, threads);
        // Keep other threads busy so that the failing request may run on any.
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 4; ++i)
            idle.push_back(std::make_unique<RawClient>(server.port));
        RawClient client(server.port);
        ASSERT_TRUE(client.send(rawRequest("POST", "/throw", "request 7")));
        bool closed = false;
        EXPECT_EQ(client.readUntilClosed(kDeadline, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_EQ(server.process->waitExit(kDeadline), std::optional<int>(1));
        EXPECT_EQ(server.process->err(), "handler failed on request 7\n");
    }
}

TEST(HttpLayerFailure, AcceptFailuresBackOffAndServiceRecovers)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtimes fail themselves when the process runs out of file descriptors";
#endif
    ChildOptions options;
    options.maxOpenFiles = 24;
    TestServer server("allpath", kTimeout, 2, options);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 40; ++i)
        clients.push_back(std::make_unique<RawClient>(server.port));
    auto lines = [&] {
        const std::string err = server.process->err();
        return static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n'));
    };
    ASSERT_TRUE(waitFor(
        [&] { return server.process->err().find("accept: Too many open files\n") != std::string::npos; },
        "the report \"accept: Too many open files\""))
        << server.process->err();
    // Ten more reports take at least nine retry pauses of the service's
    // 100 ms; a retry loop without a pause writes them within milliseconds.
    // A loaded machine only makes them slower, never faster.
    const std::size_t before = lines();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return lines() >= before + 10; }, "ten more accept reports"))
        << server.process->err();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(elapsed.count(), (9 * 100ms).count()) << "ms for ten reports\n" << server.process->err();
    clients.clear();
    EXPECT_TRUE(waitFor(
        [&] {
            return parseReplies(ozk::testing::exchange(server.port, rawRequest("POST", "/close", "back"), 10s))
                       .size() == 1;
        },
        "a reply once the clients have gone"));
    EXPECT_TRUE(server.process->running());
}

TEST(HttpLayerConnections, DescriptorIsReleasedOnceThePeerHasGoneAndTheRepliesAreWritten)
{
    // A timer far beyond the deadline below: only closing on the peer's
    // end of stream or a failed read releases the descriptors in time.
    TestServer server("allpath", 10 * kDeadline);
    const std::size_t baseline = ozk::testing::openDescriptors(server.process->pid());

    enum class Then { ReadReplyAndClose, Close, Reset, EndSendingAndReadAll, StayOpen };
    struct Case {
        std::string name;
        std::string request;
        Then then;
    };
    const std::string request = rawRequest("POST", "/echo", "one");
    const std::vector<Case> cases = {
        {"reads a keep-alive reply and closes", request, Then::ReadReplyAndClose},
        {"reads a closing reply and closes", rawRequest("POST", "/close", "one"), Then::ReadReplyAndClose},
        {"reads an HTTP/1.0 reply and closes", rawRequest("POST", "/echo", "one", 10),
         Then::ReadReplyAndClose},
        {"closes without reading the reply", request, Then::Close},
        {"closes after half a request", request.substr(0, request.size() - 2), Then::Close},
        {"resets after the request", request, Then::Reset},
        {"pipelines three, ends its sending and stays", request + request + request,
         Then::EndSendingAndReadAll},
        {"sends a malformed request and stays", "this is not http\r\n\r\n", Then::StayOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<RawClient>(server.port));
            ASSERT_TRUE(clients.back()->send(c.request));
        }
        for (auto& client : clients) {
            switch (c.then) {
            case Then::ReadReplyAndClose:
                EXPECT_FALSE(client->readAtLeast(1, kDeadline).empty());
                client->close();
                break;
            case Then::Close: client->close(); break;
            case Then::Reset: client->reset(); break;
            case Then::EndSendingAndReadAll: {
                client->shutdownSend();
                bool closed = false;
                EXPECT_EQ(parseReplies(client->readUntilClosed(kDeadline, &closed)).size(), 3u);
                EXPECT_TRUE(closed);
                break;
            }
            case Then::StayOpen: break;
            }
        }
        EXPECT_TRUE(ozk::testing::waitForDescriptors(server.process->pid(), baseline, kDeadline))
            << ozk::testing::openDescriptors(server.process->pid()) << " open, " << baseline << " before";
    }
    EXPECT_TRUE(server.process->running());
}

TEST(HttpLayerConnections, SlowReaderOfALargeReplyGetsItWhole)
{
    // The reader takes several inactivity timeouts to read the reply; every
    // piece the server hands over counts as activity. The server's send
    // buffer is fixed and small, and so is the client's receive buffer: the
    // server's write completes again once the reader has drained at most
    // what both hold, which the pace below does in a small part of one
    // timeout.
    constexpr auto timeout = 3s;
    TestServer server("allpath", timeout, 4, {}, 64 * 1024);
    RawClient client(server.port, 64 * 1024);
    const std::size_t replySize = 16 * 1024 * 1024;
    // Bytes a second: the whole reply in two and a half timeouts.
    const double pace = replySize / (2.5 * std::chrono::duration<double>(timeout).count());
    const double drainSeconds = (server.sendBuffer + client.receiveBuffer()) / pace;
    ASSERT_LT(drainSeconds, std::chrono::duration<double>(timeout).count() / 10)
        << server.sendBuffer << " bytes of send buffer, " << client.receiveBuffer() << " of receive buffer";
    ASSERT_TRUE(client.send(rawRequest("POST", "/huge", "slow")));
    const auto start = std::chrono::steady_clock::now();
    std::string data;
    // Whatever has arrived, then a pause until the bytes so far are due; the
    // server closes the connection one timeout after its last write.
    for (;;) {
        const std::string piece = client.readAtLeast(1, kDeadline);
        if (piece.empty())
            break;
        data += piece;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(data.size() / pace)));
    }
    const auto replies = parseReplies(data);
    ASSERT_EQ(replies.size(), 1u) << data.size() << " bytes received";
    EXPECT_EQ(replies[0].body(), "slow|" + std::string(replySize, 'x'));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 2 * timeout) << "the reader was not slow";
    EXPECT_EQ(server.process->err(), "");
}
