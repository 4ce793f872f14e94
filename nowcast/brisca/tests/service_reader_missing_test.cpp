// brisca without its reader beside it: one line naming where the reader was
// looked for, status 1, and no port served.

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/ScratchDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

namespace {

TEST(BriscaStart, WithoutAnExecutableReaderBesideItBriscaEndsNamingThePath)
{
    namespace fs = std::filesystem;
    ozk::testing::ScratchDir dir;
    const std::string brisca = dir.file("brisca");
    fs::copy_file(BRISCA_EXE, brisca);
    const std::string reader = dir.file("brisca_reader");
    const std::string line = "brisca: reader program missing or not executable: " + reader + "\n";

    // Missing, a file that may not be executed, a directory.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        fs::remove_all(reader);
        if (variant == 1) {
            fs::copy_file(BRISCA_READER_EXE, reader);
            ASSERT_EQ(::chmod(reader.c_str(), 0600), 0);
        } else if (variant == 2) {
            fs::create_directory(reader);
        }
        ozk::testing::ChildProcess child(brisca, {"-p", "0"});
        const std::optional<int> status = child.waitExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "brisca still running";
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(child.err(), line);
        EXPECT_EQ(child.out(), "");
    }
}

} // namespace
