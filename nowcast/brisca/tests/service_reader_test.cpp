// brisca reads uploads in its reader process: hostile uploads, and readers
// that crash, are killed or hang, end in a 400 reply, never in the end of
// the service, and leave neither a temporary file nor a child behind.

#include <ozk/testkit/BriscaPaths.h>
#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Server.h>

#include <ozk/raster_reader_process.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// The children of every thread of a process.
std::string childrenOf(pid_t pid)
{
    std::string children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "children");
        std::string line;
        std::getline(in, line);
        children += line;
    }
    return children;
}

ozk::testing::Reply post(unsigned short port, const std::string& body)
{
    const auto replies = parseReplies(ozk::testing::exchange(port, rawRequest("POST", kMvfPath, body)));
    return replies.size() == 1 ? replies[0] : ozk::testing::Reply();
}

// After a failed request: brisca still serves motion fields, has no child
// and has removed every temporary file it made.
void expectStillWhole(ozk::testing::RunningServer& brisca, const std::string& goodBody)
{
    EXPECT_TRUE(brisca.process->running());
    const ozk::testing::Reply reply = post(brisca.port, goodBody);
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body().rfind("\x89HDF", 0), 0u);
    EXPECT_EQ(childrenOf(brisca.process->pid()), "");
    const auto files = ozk::testing::temporaryFilesInLog(brisca.process->out());
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files)
        EXPECT_FALSE(ozk::testing::temporaryFileLeft(file)) << file;
}

TEST(BriscaReader, ClassicHeadersDeclaringMoreThanTheBodyHoldsAreAnswered400)
{
    auto brisca = startBrisca(BRISCA_EXE);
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
        expectStillWhole(brisca, good);
    }
}

// brisca copied beside a stand-in reader that misbehaves on request.
TEST(BriscaReader, ReaderThatCrashesIsKilledOrOverrunsIsAnswered400)
{
    ozk::testing::ScratchDir dir;
    namespace fs = std::filesystem;
    fs::copy_file(BRISCA_EXE, dir.file("brisca"));
    fs::copy_file(READER_DOUBLE_EXE, dir.file(ozk::kReaderProgram));
    auto brisca = startBrisca(dir.file("brisca"));
    const std::string good = ozk::testing::netcdfSequence(3, 30, 30, 1, 0);

    // A good body passes through the stand-in only with the limits set.
    expectStillWhole(brisca, good);
    for (const std::string word : {"crash", "hog", "spin"}) {
        SCOPED_TRACE(word);
        if (word == "hog" && !ozk::kReaderAddressSpaceLimited)
            continue; // nothing would stop it under the sanitizer
        const ozk::testing::Reply reply = post(brisca.port, word + "\n");
        EXPECT_EQ(reply.result_int(), 400);
        EXPECT_EQ(reply.body(), kUnsafe);
        expectStillWhole(brisca, good);
    }
}

} // namespace
