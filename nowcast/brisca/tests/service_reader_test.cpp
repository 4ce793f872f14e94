// brisca reads uploads in its reader process: hostile uploads, and readers
// that crash, are killed or hang, end in a 400 reply, never in the end of
// the service, and leave neither a temporary file nor a child behind.

#include <ozk/testkit/BriscaPaths.h>
#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Server.h>
#include <ozk/testkit/Wait.h>

#include <ozk/raster_reader_process.h>

#include "hostile_acts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using ozk::testing::ChildOptions;
using ozk::testing::kMvfPath;
using ozk::testing::parseReplies;
using ozk::testing::rawRequest;

namespace {

const std::string kUnsafe = "error: input rasters could not be read safely";

// brisca at debug level, so that its temporary files can be followed.
ozk::testing::RunningServer startBrisca(const std::string& program)
{
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}, {"LOG_LEVEL", "debug"}};
    return ozk::testing::startBrisca(program, options);
}

// brisca's reader host: its only child between requests.
pid_t hostOf(const ozk::testing::RunningServer& brisca)
{
    pid_t host = -1;
    EXPECT_TRUE(ozk::testing::waitFor(
        [&] {
            const std::set<pid_t> children = ozk::testing::childrenOf(brisca.process->pid());
            host = children.size() == 1 ? *children.begin() : -1;
            return host > 0;
        },
        "brisca to have one child, its reader host"));
    return host;
}

// brisca's reader host once it has replaced `old` (off the requests' way).
pid_t newHostOf(const ozk::testing::RunningServer& brisca, pid_t old)
{
    pid_t host = -1;
    EXPECT_TRUE(ozk::testing::waitFor(
        [&] {
            const std::set<pid_t> children = ozk::testing::childrenOf(brisca.process->pid());
            host = children.size() == 1 && *children.begin() != old ? *children.begin() : -1;
            return host > 0;
        },
        "brisca to have one child, a new reader host"));
    return host;
}

ozk::testing::Reply post(unsigned short port, const std::string& body)
{
    const auto replies = parseReplies(ozk::testing::exchange(port, rawRequest("POST", kMvfPath, body)));
    return replies.size() == 1 ? replies[0] : ozk::testing::Reply();
}

// After a failed request: brisca still serves motion fields, has no child
// but its reader host `host` and has removed every temporary file it made.
void expectStillWhole(ozk::testing::RunningServer& brisca, const std::string& goodBody, pid_t host)
{
    EXPECT_TRUE(brisca.process->running());
    const ozk::testing::Reply reply = post(brisca.port, goodBody);
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body().rfind("\x89HDF", 0), 0u);
    EXPECT_EQ(ozk::testing::childrenOf(brisca.process->pid()), std::set<pid_t>{host});
    const auto files = ozk::testing::temporaryFilesInLog(brisca.process->out());
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files)
        EXPECT_FALSE(ozk::testing::temporaryFileLeft(file)) << file;
}

TEST(BriscaReader, ClassicHeadersDeclaringMoreThanTheBodyHoldsAreAnswered400)
{
    auto brisca = startBrisca(BRISCA_EXE);
    const pid_t host = hostOf(brisca);
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"2^30 dimensions in 80 bytes", ozk::testing::classicDeclaring(0x0A, 1u << 30, 80)},
        {"2^31 variables in 96 bytes", ozk::testing::classicDeclaring(0x0B, 1u << 31, 96)},
    };
    for (const auto& [label, body] : cases) {
        SCOPED_TRACE(label);
        const ozk::testing::Reply reply = post(brisca.port, body);
        EXPECT_EQ(reply.result_int(), 400);
        EXPECT_EQ(reply.body(), "Exception of unknown type!");
        expectStillWhole(brisca, good, host);
    }
}

// brisca copied beside a stand-in reader host whose readers misbehave on
// request.
ozk::testing::RunningServer startBriscaWithStandIn(const ozk::testing::ScratchDir& dir)
{
    namespace fs = std::filesystem;
    fs::copy_file(BRISCA_EXE, dir.file("brisca"));
    fs::copy_file(READER_DOUBLE_EXE, dir.file(ozk::kReaderProgram));
    return startBrisca(dir.file("brisca"));
}

// Each reader that did not end well is answered 400, and its host is
// replaced by a new one: the next upload meets a fresh address layout.
TEST(BriscaReader, ReaderThatCrashesIsKilledOrOverrunsIsAnswered400)
{
    ozk::testing::ScratchDir dir;
    auto brisca = startBriscaWithStandIn(dir);
    pid_t host = hostOf(brisca);
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);

    // A good body passes through the stand-in only with the limits set.
    expectStillWhole(brisca, good, host);
    for (const std::string word : {"crash", "hog", "spin"}) {
        SCOPED_TRACE(word);
        if (word == "hog" && !ozk::kReaderAddressSpaceLimited)
            continue; // nothing would stop it under the sanitizer
        const ozk::testing::Reply reply = post(brisca.port, word + "\n");
        EXPECT_EQ(reply.result_int(), 400);
        EXPECT_EQ(reply.body(), kUnsafe);
        const pid_t next = newHostOf(brisca, host);
        expectStillWhole(brisca, good, next);
        host = next;
    }
}

// A reader taken over by its upload (the stand-in acting it out in its
// sandbox) reaches nothing: brisca stays up, answers 400 with its usual
// text (or that of the error status, for a call refused with an error), has no
// child but a reader host and serves the next upload.
TEST(BriscaReader, TakenOverReaderIsAnswered400AndReachesNothing)
{
    ozk::testing::ScratchDir dir;
    ozk::testing::HostileTargets targets(dir);
    auto brisca = startBriscaWithStandIn(dir);
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);
    for (const ozk::testing::HostileAct& act : ozk::testing::hostileActs()) {
        SCOPED_TRACE(act.word);
        const pid_t host = hostOf(brisca);
        const ozk::testing::Reply reply = post(brisca.port, targets.input(act));
        EXPECT_EQ(reply.result_int(), 400);
        EXPECT_EQ(reply.body(), act.refused ? "Exception of unknown type!" : kUnsafe);
        EXPECT_FALSE(targets.fileCreated());
        EXPECT_FALSE(targets.connected());
        const pid_t next = act.refused ? hostOf(brisca) : newHostOf(brisca, host);
        EXPECT_EQ(next != host, !act.refused);
        expectStillWhole(brisca, good, next);
    }
    std::ifstream status("/proc/" + std::to_string(brisca.process->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            EXPECT_EQ(line, "TracerPid:\t0");
        }
    }
}

// No raw control byte in `text`: what came from a reader is escaped.
bool printable(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return (c < 0x20 && c != '\n') || c == 0x7F; });
}

// What a reader writes on its standard error, or sends in place of a
// failure of the list, reaches brisca's log only escaped and capped, as a
// warning naming the reader; its log stays brisca's own (no other writer,
// no offset moved), and the client gets brisca's own text.
TEST(BriscaReader, ReaderWordsReachTheLogOnlyEscaped)
{
    ozk::testing::ScratchDir dir;
    auto brisca = startBriscaWithStandIn(dir);
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);
    struct Case {
        const char* word;
        std::string body;
        bool heard;   // its standard error reaches the log
        bool renewed; // it ended badly
    };
    const std::vector<Case> cases = {
        {"scribble", "Exception of unknown type!", true, false},
        {"babble", kUnsafe, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const pid_t host = hostOf(brisca);
        const ozk::testing::Reply reply = post(brisca.port, std::string(c.word) + "\n");
        EXPECT_EQ(reply.result_int(), 400);
        EXPECT_EQ(reply.body(), c.body);
        const pid_t next = c.renewed ? newHostOf(brisca, host) : hostOf(brisca);
        EXPECT_EQ(next != host, c.renewed);
        expectStillWhole(brisca, good, next);
    }
    const std::string log = brisca.process->out();
    EXPECT_TRUE(printable(log));
    EXPECT_TRUE(printable(brisca.process->err()));
    EXPECT_LT(log.size() + brisca.process->err().size(), std::size_t(1) << 20);
    const std::string heard = "[WARNING]: reader ";
    const std::size_t line = log.find(heard);
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.find(" wrote: \\x1B[31m[INFO]: reader\\x07\\x0D\\x0A", line), std::string::npos);
    EXPECT_EQ(log.find(heard, line + 1), std::string::npos) << "one reader wrote";
    EXPECT_EQ(log.find("\n[INFO]: reader"), std::string::npos);
}

// An upload that holds the largest admitted plan, honest but slow (it sends
// a raster every 20 s, so that the deadline of its hand-over ends it) or
// stalled after its plan, holds no small upload: that is served while they
// are all held. Two stalled uploads wait behind the slow one; the second,
// not admitted within the step's deadline, is answered 503 and holds
// nothing.
TEST(BriscaReader, UploadHoldingTheLargestPlanHoldsNoSmallOne)
{
    ozk::testing::ScratchDir dir;
    auto brisca = startBriscaWithStandIn(dir);
    const pid_t host = hostOf(brisca);
    const std::string small = ozk::testing::netcdfSequence(3, 64, 64, 1, 0);
    struct Upload {
        std::atomic<bool> answered{false};
        ozk::testing::Reply reply;
        std::thread client;
    };
    Upload uploads[3];
    auto start = [&](Upload& upload, const std::string& body) {
        upload.client = std::thread([&upload, &brisca, body] {
            upload.reply = post(brisca.port, body);
            upload.answered = true;
        });
    };
    start(uploads[0], "trickle\n");
    // Its cells admitted, the slow reader sleeps before its first raster.
    EXPECT_TRUE(ozk::testing::waitFor(
        [&] {
            for (pid_t child : ozk::testing::childrenOf(brisca.process->pid())) {
                if (ozk::testing::sleepsIn(child, "nanosleep")) {
                    return true;
                }
            }
            return false;
        },
        "the slow reader to sleep"));
    start(uploads[1], "stall\n");
    start(uploads[2], "stall\n");

    const ozk::testing::Reply reply = post(brisca.port, small);
    EXPECT_EQ(reply.result_int(), 200);
    for (const Upload& upload : uploads) {
        EXPECT_FALSE(upload.answered);
    }

    EXPECT_TRUE(ozk::testing::waitFor([&] { return uploads[1].answered || uploads[2].answered; },
                                      "a stalled upload to be answered"));
    // The rest are ended here rather than at their deadlines.
    for (pid_t child : ozk::testing::childrenOf(brisca.process->pid())) {
        if (child != host) {
            ::kill(child, SIGKILL);
        }
    }
    std::vector<std::string> answers;
    for (Upload& upload : uploads) {
        upload.client.join();
        answers.push_back(std::to_string(upload.reply.result_int()) + " " + upload.reply.body());
    }
    const std::string busy = "503 error: too busy to read the upload in time; try again later";
    // The first in line is admitted if the slow one went before its own
    // deadline passed, a few milliseconds later; the second is not.
    EXPECT_EQ(answers[0], "400 " + kUnsafe);
    EXPECT_GE(std::count(answers.begin() + 1, answers.end(), busy), 1) << answers[1] << " / " << answers[2];
    EXPECT_EQ(std::count(answers.begin() + 1, answers.end(), busy) +
                  std::count(answers.begin() + 1, answers.end(), "400 " + kUnsafe),
              2)
        << answers[1] << " / " << answers[2];
    expectStillWhole(brisca, small, newHostOf(brisca, host));
}

// Killed while a reader sleeps, brisca leaves neither the reader nor its
// host; the host held none of brisca's environment.
TEST(BriscaReader, ReadersAndHostEndWithBrisca)
{
    ozk::testing::ScratchDir dir;
    namespace fs = std::filesystem;
    fs::copy_file(BRISCA_EXE, dir.file("brisca"));
    fs::copy_file(READER_DOUBLE_EXE, dir.file(ozk::kReaderProgram));
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}, {"SERVICE_TOKEN", "a token of the service"}};
    auto brisca = ozk::testing::startBrisca(dir.file("brisca"), options);
    const pid_t host = hostOf(brisca);
    EXPECT_EQ(ozk::testing::procText(host, "environ"), "");
    std::thread upload([&] { post(brisca.port, "hang\n"); });
    pid_t reader = -1;
    EXPECT_TRUE(ozk::testing::waitFor(
        [&] {
            for (pid_t child : ozk::testing::childrenOf(brisca.process->pid())) {
                reader = ozk::testing::sleepsIn(child, "futex") ? child : reader;
            }
            return reader > 0;
        },
        "brisca's reader to sleep"));
    brisca.process->kill();
    upload.join();
    for (pid_t pid : {host, reader}) {
        EXPECT_TRUE(ozk::testing::waitFor([&] { return ozk::testing::processEnded(pid); },
                                          "brisca's children to end"));
    }
}

// A reader host killed between requests costs no request: the next one is
// served by a new host, which is then brisca's only child.
TEST(BriscaReader, HostKilledBetweenRequestsIsReplaced)
{
    auto brisca = startBrisca(BRISCA_EXE);
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);
    const pid_t first = hostOf(brisca);
    expectStillWhole(brisca, good, first);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(ozk::testing::waitFor([&] { return ozk::testing::processEnded(first); }, "the killed host to end"));
    EXPECT_EQ(post(brisca.port, good).result_int(), 200);
    const pid_t second = hostOf(brisca);
    EXPECT_NE(second, first);
    expectStillWhole(brisca, good, second);
}

// True when the standard input of `pid` is a sequenced-packet socket: the
// control socket of a reader host. Its readers have a stream socket there,
// but for the moment after they were forked.
bool isReaderHost(pid_t pid)
{
    char target[64] = {0};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/0";
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) {
        return false;
    }
    const std::string socket = target;
    if (socket.rfind("socket:[", 0) != 0) {
        return false;
    }
    const std::string inode = socket.substr(8, socket.size() - 9);
    std::ifstream unix("/proc/net/unix");
    std::string line;
    std::getline(unix, line);
    while (std::getline(unix, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, node;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> node && node == inode) {
            return type == "0005";
        }
    }
    return false;
}

// Reader hosts killed while clients post: each killed host costs at most
// the one request it held, answered with the fixed 400 text; every other
// request is served, and brisca is left with one new host.
TEST(BriscaReader, HostKilledUnderLoadCostsOnlyTheRequestInFlight)
{
    auto brisca = startBrisca(BRISCA_EXE);
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);
    constexpr int kKills = 5;
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
        clients.emplace_back([&] {
            while (!stop) {
                const ozk::testing::Reply reply = post(brisca.port, good);
                if (reply.result_int() == 200) {
                    ++served;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                failures.push_back(std::to_string(reply.result_int()) + " " + reply.body());
            }
        });
    }
    std::set<pid_t> killed;
    for (int kill = 0; kill < kKills; ++kill) {
        const int before = served;
        EXPECT_TRUE(ozk::testing::waitFor([&] { return served >= before + 3; }, "requests served"));
        // The oldest, which a reader just forked from it cannot be.
        pid_t host = -1;
        EXPECT_TRUE(ozk::testing::waitFor(
            [&] {
                std::uint64_t oldest = ~std::uint64_t(0);
                for (pid_t child : ozk::testing::childrenOf(brisca.process->pid())) {
                    const std::uint64_t started = ozk::testing::processStartTime(child);
                    if (killed.count(child) == 0 && isReaderHost(child) && started < oldest) {
                        host = child;
                        oldest = started;
                    }
                }
                return host > 0;
            },
            "a new reader host"));
        if (host > 0) {
            ASSERT_EQ(::kill(host, SIGKILL), 0);
            killed.insert(host);
        }
    }
    const int before = served;
    EXPECT_TRUE(ozk::testing::waitFor([&] { return served >= before + 3; }, "requests served after the kills"));
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_LE(failures.size(), killed.size());
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "400 " + kUnsafe);
    }
    const pid_t host = hostOf(brisca);
    EXPECT_EQ(killed.count(host), 0u);
    expectStillWhole(brisca, good, host);
}

// A reader host that does not start at brisca's start: one line naming the
// program and what went wrong, status 1, and no port served.
TEST(BriscaStart, WithoutAWorkingReaderHostBriscaEndsNamingIt)
{
    namespace fs = std::filesystem;
    ozk::testing::ScratchDir dir;
    const std::string brisca = dir.file("brisca");
    fs::copy_file(BRISCA_EXE, brisca);
    const std::string reader = dir.file(ozk::kReaderProgram);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#!/bin/sh\nexit 3\n", "ended with status 3"},
        {"#!/bin/sh\necho ready\nexec sleep 600\n", "not a reader host"},
    };
    for (const auto& [script, why] : cases) {
        SCOPED_TRACE(why);
        ozk::testing::writeFile(reader, script);
        ASSERT_EQ(::chmod(reader.c_str(), 0700), 0);
        ozk::testing::ChildProcess child(brisca, {"-p", "0"});
        const std::optional<int> status = child.waitExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "brisca still running";
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(child.err(), "brisca: reader host not started: " + reader + ": " + why + "\n");
        EXPECT_EQ(child.out(), "");
    }
}

} // namespace
