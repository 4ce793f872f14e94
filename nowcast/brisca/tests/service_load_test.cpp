// brisca under load: many clients at once, well-formed requests mixed with
// garbage, oversized and half-sent ones.

#include <ozk/testkit/BriscaPaths.h>
#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/Server.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ozk::testing::ChildOptions;
using ozk::testing::kHealthPath;
using ozk::testing::kMvfPath;
using ozk::testing::parseReplies;
using ozk::testing::RawClient;
using ozk::testing::rawRequest;

namespace {

enum class Kind { Mvf, Health, Health10, Garbage, Oversized, HalfSent, NotHttp };

struct Outcome {
    std::atomic<int> wellFormed{0};
    std::mutex mutex;
    std::vector<std::string> faults;

    void fault(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(text);
    }
};

// Sends one request of the given kind on a new connection and checks the
// reply where one is due.
void exchangeOne(unsigned short port, Kind kind, const std::string& sequence, Outcome& outcome)
{
    RawClient client(port);
    if (!client.connected())
        return outcome.fault("connect failed");
    switch (kind) {
    case Kind::Oversized: {
        // Announced over the limit; the server stops reading at once.
        const std::string request = rawRequest("POST", kMvfPath, std::string(1048577, 'o'));
        client.send(request.substr(0, 200000));
        return;
    }
    case Kind::HalfSent: {
        const std::string request = rawRequest("POST", kMvfPath, sequence);
        client.send(request.substr(0, request.size() / 2));
        return;
    }
    case Kind::NotHttp: {
        static const char bytes[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n";
        client.send(std::string(bytes, sizeof bytes - 1));
    }
        return;
    default: break;
    }

    std::string request;
    std::string expectedStart;
    if (kind == Kind::Mvf)
        request = rawRequest("POST", kMvfPath, sequence);
    else if (kind == Kind::Garbage)
        request = rawRequest("POST", kMvfPath, std::string(3000, '\x7f') + "CDF");
    else
        request = rawRequest("POST", kHealthPath, "", kind == Kind::Health10 ? 10 : 11);
    if (!client.send(request))
        return outcome.fault("send failed");
    bool closed = false;
    const auto replies = parseReplies(client.readUntilClosed(120s, &closed));
    if (replies.size() != 1 || !closed)
        return outcome.fault("no single reply to request kind " + std::to_string(static_cast<int>(kind)));
    const auto& reply = replies[0];
    bool ok = false;
    switch (kind) {
    case Kind::Mvf: ok = reply.result_int() == 200 && reply.body().rfind("\x89HDF", 0) == 0; break;
    case Kind::Garbage: ok = reply.result_int() == 400 && reply.body() == "Exception of unknown type!"; break;
    default:
        ok = reply.result_int() == 200 && reply.body() == "{\"status\":\"UP\"}" &&
            reply.version() == (kind == Kind::Health10 ? 10 : 11);
        break;
    }
    if (!ok)
        return outcome.fault("wrong reply: " + std::to_string(reply.result_int()) + " " +
                             reply.body().substr(0, 80));
    ++outcome.wellFormed;
}

} // namespace

TEST(BriscaLoad, ConcurrentClientsGetTheirRepliesAndNoFileIsLeft)
{
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}, {"LOG_LEVEL", "debug"}};
    auto brisca = ozk::testing::startBrisca(BRISCA_EXE, options);
    const std::string sequence = ozk::testing::netcdfSequence(3, 32, 32, 1, 1);

    // Each client runs through the same mix, from its own starting point:
    // well-formed requests (mvf, health and a body that is no NetCDF file)
    // and malformed ones (oversized, half-sent, not HTTP).
    const std::vector<Kind> mix = {Kind::Mvf,      Kind::Health,  Kind::Garbage,  Kind::Oversized, Kind::Mvf,
                                   Kind::Health10, Kind::Mvf,     Kind::HalfSent, Kind::Health,    Kind::Mvf,
                                   Kind::Garbage,  Kind::NotHttp, Kind::Mvf,      Kind::Health,    Kind::Mvf,
                                   Kind::Health10, Kind::Mvf,     Kind::Health};
    const int clients = 16;
    Outcome outcome;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (std::size_t i = 0; i < mix.size(); ++i)
                exchangeOne(brisca.port, mix[(i + c) % mix.size()], sequence, outcome);
        });
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE(outcome.faults.empty())
        << outcome.faults.size() << " faults, first: " << outcome.faults.front();
    EXPECT_GE(outcome.wellFormed.load(), 200);

    // Still serving.
    const auto replies =
        parseReplies(ozk::testing::exchange(brisca.port, rawRequest("POST", kHealthPath, "")));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body(), "{\"status\":\"UP\"}");
    EXPECT_TRUE(brisca.process->running());

    // The files named in its log: other programs' files in /tmp do not count.
    const auto files = ozk::testing::temporaryFilesInLog(brisca.process->out());
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files)
        EXPECT_FALSE(ozk::testing::temporaryFileLeft(file)) << file;
}

TEST(BriscaLoad, ClientsThatHaveGoneLeaveNoDescriptorBehind)
{
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}, {"LOG_LEVEL", "warning"}};
    auto brisca = ozk::testing::startBrisca(BRISCA_EXE, options);
    const pid_t pid = brisca.process->pid();
    const std::size_t baseline = ozk::testing::openDescriptors(pid);

    // Half of the clients read their reply before closing, half close at
    // once. The inactivity timer (15 s) of a connection runs from its last
    // activity, which came after the first connection: descriptors released
    // within 15 s of that were released by the ends of the peers, not by the
    // timer.
    const auto firstConnection = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<RawClient>(brisca.port));
        ASSERT_TRUE(clients.back()->send(rawRequest("POST", kHealthPath, "")));
    }
    for (std::size_t i = 0; i < clients.size(); i += 2)
        EXPECT_EQ(parseReplies(clients[i]->readUntilClosed(30s)).size(), 1u);
    clients.clear();

    const auto beforeTheTimer = firstConnection + 14500ms - std::chrono::steady_clock::now();
    EXPECT_TRUE(ozk::testing::waitForDescriptors(
        pid, baseline, std::chrono::duration_cast<std::chrono::milliseconds>(beforeTheTimer)))
        << ozk::testing::openDescriptors(pid) << " open, " << baseline << " before";
    EXPECT_TRUE(brisca.process->running());
}
