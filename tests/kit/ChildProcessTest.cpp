// Child processes of the kit, run on programs of the system (sh, cat).

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using ozk::testing::ChildOptions;
using ozk::testing::ChildProcess;
using ozk::testing::ProgramResult;
using ozk::testing::runProgram;

ProgramResult shell(const std::string& script, const ChildOptions& options = {})
{
    return runProgram("/bin/sh", {"-c", script}, options);
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAre)
{
    // The "sh" after the script becomes $0, and the rest form "$@". printf repeats its format for
    // each argument, so the empty one shows as a bare '|'.
    const ProgramResult r =
        runProgram("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "'q'", "$HOME", "", "*"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a b|'q'|$HOME||*|");
}

TEST(ChildProcess, InputEnvironmentAndWorkingDirectory)
{
    ChildOptions input;
    // The length is given because the text holds a zero byte that would end a C string: 5 + 1 + 5
    // = 11 bytes.
    input.input = std::string("line\n\0bytes", 11);
    EXPECT_EQ(runProgram("/bin/cat", {}, input).out, *input.input);
    EXPECT_EQ(runProgram("/bin/cat", {}).out, "");

    ChildOptions env;
    env.env = {{"KIT_A", "1"}, {"PATH", "/bin"}};
    env.unsetEnv = {"HOME"};
    // ${NAME-unset} prints "unset" only for a missing variable, not for an empty one.
    EXPECT_EQ(shell("echo \"${KIT_A-unset}|${HOME-unset}|$PATH\"", env).out, "1|unset|/bin\n");
    ChildOptions clear;
    clear.clearEnv = true;
    clear.env = {{"KIT_A", "2"}};
    // env prints its whole environment, so the exact match shows that nothing else was passed on.
    EXPECT_EQ(runProgram("/usr/bin/env", {}, clear).out, "KIT_A=2\n");

    ozk::testing::ScratchDir dir;
    ChildOptions here;
    here.workDir = dir.path();
    // pwd -P resolves symbolic links, so the expected path must be canonical too.
    EXPECT_EQ(shell("pwd -P", here).out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, ExitStatusSignalAndStandardError)
{
    ProgramResult r = shell("echo out; echo err >&2; exit 3");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    r = shell("kill -TERM $$");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);

    // The spawn succeeds because the launcher exists; the missing program is reported as status
    // 127 instead of an exception.
    EXPECT_EQ(runProgram("/no/such/program", {}).status, 127);

    ChildProcess sleeper("/bin/sleep", {"60"});
    EXPECT_EQ(sleeper.waitExit(50ms), std::nullopt);
    EXPECT_TRUE(sleeper.running());
    sleeper.kill();
    // kill has already reaped the child, so this answers from the recorded status.
    EXPECT_FALSE(sleeper.running());
    EXPECT_EQ(sleeper.signal(), SIGKILL);
}

TEST(ChildProcess, FileSizeLimitFailsWritesInsteadOfSignalling)
{
    ozk::testing::ScratchDir dir;
    ChildOptions options;
    options.stdoutPath = dir.file("big");
    options.clearEnv = true; // messages in the C locale
    options.maxFileSize = 4096;
    // head is asked for 10000 bytes under a limit of 4096. The write past the limit must fail with
    // an error head can report, where the default action of SIGXFSZ would kill it.
    const ProgramResult r = runProgram("/usr/bin/head", {"-c", "10000", "/dev/zero"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("big")), 4096u);
}

// Whether the process has ended (gone, or a zombie nobody reaped).
bool ended(pid_t pid)
{
    // The state is the third word as long as the command name has no space, as in "(sleep)".
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
}

TEST(ChildProcess, ChildEndsWithTheProcessThatStartedIt)
{
    // A shell starts a sleeping child through the launcher as the kit does
    // and is then killed.
    const std::string launch = std::string(OZK_TEST_LAUNCHER) + " $$ '' 0 0 /bin/sleep 60 & echo $!; wait";
    // The script passes the launcher its arguments in the constructor's order, with $$ as the pid
    // of the starting shell. echo $! reports the background process, and wait keeps the shell
    // alive until it is killed.
    ChildProcess parent("/bin/sh", {"-c", launch});
    // The newline shows that the whole pid has been written, so stoi cannot read only part of it.
    ASSERT_TRUE(ozk::testing::waitForOutput(parent, "\n", ozk::testing::kGenerousDeadline));
    const pid_t sleeper = std::stoi(parent.out());
    EXPECT_FALSE(ended(sleeper));
    parent.kill();
    // The sleeper is not a child of the test, so waitpid cannot be used; its end is polled through
    // /proc.
    EXPECT_TRUE(ozk::testing::waitFor([&] { return ended(sleeper); }, "the end of the launched child"));
}

} // namespace
