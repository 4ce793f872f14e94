// Runs a program in its own place after setting what posix_spawn cannot:
//   ozk_test_launcher <parent pid> <working dir> <max open files> <max file size> <program> [args...]
// The program is killed when the parent ends; an empty working directory and
// limits of 0 leave those as they are. A file size limit also ignores SIGXFSZ,
// so that writes beyond it fail with EFBIG instead of ending the program.
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kLaunchFailed = 127;

void limit(int resource, const char* text)
{
    const auto value = static_cast<rlim_t>(std::strtoull(text, nullptr, 10));
    if (value == 0)
        return;
    const rlimit both{value, value};
    if (::setrlimit(resource, &both) != 0)
        ::_exit(kLaunchFailed);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
        return kLaunchFailed;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above.
    if (::getppid() != static_cast<pid_t>(std::strtol(argv[1], nullptr, 10)))
        return kLaunchFailed;
    const std::string workDir = argv[2];
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0)
        return kLaunchFailed;
    limit(RLIMIT_NOFILE, argv[3]);
    if (std::strtoull(argv[4], nullptr, 10) > 0)
        std::signal(SIGXFSZ, SIG_IGN);
    limit(RLIMIT_FSIZE, argv[4]);
    ::execv(argv[5], argv + 5);
    return kLaunchFailed;
}
