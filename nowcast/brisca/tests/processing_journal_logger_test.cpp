/*
 * Checks how the journal logger takes its level from LOG_LEVEL, which lines a level lets through,
 * and that lines written by several threads do not mix. The level is static and the variable
 * belongs to the process, so the fixture resets both before and after a test. The level tests
 * compare text caught from std::cout with text built by lines(); the threaded one redirects file
 * descriptor 1 to a file and reads that back.
 */
#include "processing_log_capture.h"

#include <ozk/testkit/ScratchDir.h>

#include <ozk/journal_logger.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace ozk {
namespace {

class JournalLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JournalLogger::level = 6;
        ::unsetenv("LOG_LEVEL");
    }
    void TearDown() override
    {
        JournalLogger::level = 6;
        ::unsetenv("LOG_LEVEL");
    }
    static std::string writeAll()
    {
        testing::CoutCapture capture;
        JournalLogger::emergency("m");
        JournalLogger::alert("m");
        JournalLogger::critical("m");
        JournalLogger::error("m");
        JournalLogger::warning("m");
        JournalLogger::notice("m");
        JournalLogger::info("m");
        JournalLogger::debug("m");
        return capture.text();
    }
};

// The prefixes stand in order of severity and `upTo` is inclusive: lines(2) gives the emergency,
// alert and critical lines.
std::string lines(int upTo)
{
    const char* prefixes[] = {"[EMERGENCY]: ", "[ALERT]: ",  "[CRITICAL]: ", "[ERROR]: ",
                              "[WARNING]: ",   "[NOTICE]: ", "[INFO]: ",     "[DEBUG]: "};
    std::string text;
    for (int i = 0; i <= upTo; ++i) {
        text += std::string(prefixes[i]) + "m\n";
    }
    return text;
}

TEST_F(JournalLoggerTest, LevelFromEnvironment)
{
    struct Case {
        const char* value; // nullptr: unset
        int level;
    };
    // Case does not matter and short forms match, so "deb" and "DEBUG" both give 7; digits, "de"
    // and "e" match nothing and leave 6.
    const Case cases[] = {
        {nullptr, 6},
        {"DEBUG", 7},
        {"deb", 7},
        {"err", 3},
        {"ERROR", 3},
        {"emergency", 0},
        {"alert", 1},
        {"Crit", 2},
        {"warn", 4},
        {"Warning", 4},
        {"note", 5},
        {"not", 5},
        {"informational", 6},
        {"info", 6},
        {"verbose", 6},
        {"", 6},
        {"3", 6},
        {"7", 6},
        {"de", 6},
        {"e", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // An unmatched value keeps the level it finds, so without this reset "verbose" would be
        // judged by the case before it.
        JournalLogger::level = 6;
        if (c.value) {
            ::setenv("LOG_LEVEL", c.value, 1);
        } else {
            ::unsetenv("LOG_LEVEL");
        }
        JournalLogger::setLevel();
        EXPECT_EQ(JournalLogger::level, c.level);
        EXPECT_EQ(JournalLogger::isInfoEnabled(), c.level > 5);
        EXPECT_EQ(writeAll(), lines(c.level));
    }
}

TEST_F(JournalLoggerTest, UnmatchedValueKeepsAnEarlierLevel)
{
    JournalLogger::level = 2;
    ::setenv("LOG_LEVEL", "verbose", 1);
    JournalLogger::setLevel();
    EXPECT_EQ(JournalLogger::level, 2);
}

TEST_F(JournalLoggerTest, ConcurrentLinesStayWhole)
{
    testing::ScratchDir dir;
    testing::StdoutFileCapture capture(dir.file("stdout.txt"));
    std::vector<std::thread> threads;
    const std::string body(200, 'a');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The thread's digit stands at both ends, so a line joined from two threads'
                // pieces can be told by its ends.
                JournalLogger::info(std::to_string(t) + body + std::to_string(t));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream in(capture.text());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // The prefix takes 8 characters, the body 200 and the two thread digits 2, so a whole line
        // has 210; `t` stays below 8, which keeps it to one digit.
        ASSERT_EQ(line.size(), 8 + body.size() + 2) << line;
        ASSERT_EQ(line.substr(0, 8), "[INFO]: ");
        ASSERT_EQ(line[8], line.back());
        ++count;
    }
    EXPECT_EQ(count, 8 * 200);
}

} // namespace
} // namespace ozk
