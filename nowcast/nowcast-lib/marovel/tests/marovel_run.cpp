/*
 * Runs a program in a forked child with its output sent to files, waits for it to end, then reads
 * the files back. As files take the place of pipes, the child cannot block on a full pipe while
 * the parent waits.
 */
#include "marovel_run.h"

#include "processing_netcdf_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ozk {
namespace testing {

RunResult runMarovel(const std::vector<std::string>& args, const std::string& workdir,
                     long fileSizeLimit)
{
    return runProgram(MAROVEL_BINARY, args, workdir, fileSizeLimit);
}

// `execv` searches no PATH and follows the `chdir`, so a relative `binary` is resolved from
// `workdir`. A failed setup or exec shows up as status 127.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workdir, long fileSizeLimit)
{
    ScratchDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    std::vector<std::string> argv_storage = {binary};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into `argv_storage`, which must not change from here until `execv`.
    for (std::string& arg : argv_storage) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(workdir.c_str()) != 0) {
            ::_exit(127);
        }
        // The ignored signal and the limit both survive `execv`; the limit covers the captured
        // output too.
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    // Exit code 1 gives 1; death by SIGSEGV (11) gives 139.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

} // namespace testing
} // namespace ozk
