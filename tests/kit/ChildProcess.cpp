/*
 * Starts programs through a launcher with posix_spawn, keeps their input and captured output in
 * files of a scratch directory, and reads the state of processes from /proc. The ChildProcess
 * constructor spawns; wait and waitExit reap the child and record its end through ended, after
 * which the pid is neither waited for nor signalled again. out and err read the capture files at
 * the time of the call, so they also serve while the child runs. runProgram joins these steps for
 * a program that runs to its end, and waitForOutput polls one that is still running.
 */
#include <ozk/testkit/ChildProcess.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ozk {
namespace testing {

namespace {

using Clock = std::chrono::steady_clock;

// The child's environment: the test's own (unless cleared) without the
// names the options set or remove, then the options' entries.
std::vector<std::string> childEnvironment(const ChildOptions& options)
{
    std::vector<std::string> entries;
    if (!options.clearEnv) {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            // A value may contain '=' itself, so the name ends at the first one: "A=b=c" has the
            // name "A".
            const std::string name = entry.substr(0, entry.find('='));
            const bool unset =
                std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end();
            const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                              [&](const auto& kv) { return kv.first == name; });
            // An inherited entry that options.env sets again must go, or the child would get two
            // entries of one name.
            if (!unset && !replaced)
                entries.push_back(entry);
        }
    }
    // unsetEnv filters only inherited entries, so a name in both unsetEnv and env still reaches
    // the child with the value from env.
    for (const auto& [name, value] : options.env)
        entries.push_back(name + "=" + value);
    return entries;
}

// The result points into the strings, so the vector passed in must outlive it and stay unchanged.
// The null at the end is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// posix_spawn's file actions, destroyed with the object.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    // A copy would destroy the same actions twice.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Runs in the child, in the order the actions were added. The mode 0600 matters only when
    // flags contain O_CREAT.
    void open(int fd, const std::string& path, int flags)
    {
        posix_spawn_file_actions_addopen(&m_actions, fd, path.c_str(), flags, 0600);
    }
    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&m_actions, from, to); }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options)
{
    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    FileActions actions;
    // The input is complete in a file before the spawn, so a child that never reads it cannot
    // block the test as a full pipe would.
    if (options.input) {
        writeFile(m_dir.file("stdin"), *options.input);
        actions.open(0, m_dir.file("stdin"), O_RDONLY);
    } else {
        // Without input the child meets the end of file at once instead of reading the test's own
        // standard input.
        actions.open(0, "/dev/null", O_RDONLY);
    }
    // A descriptor wins over a path. Only when neither is given does the output go to the scratch
    // directory, where out() finds it.
    m_capturesOut = options.stdoutFd < 0 && options.stdoutPath.empty();
    if (options.stdoutFd >= 0)
        actions.dup(options.stdoutFd, 1);
    else
        actions.open(1, m_capturesOut ? m_dir.file("stdout") : options.stdoutPath, kWrite);
    actions.open(2, m_dir.file("stderr"), kWrite);

    // The launcher is the program spawned. It receives this process's pid, the working directory
    // and the two limits, then the real program with its arguments.
    std::vector<std::string> argStore = {OZK_TEST_LAUNCHER,
                                         std::to_string(::getpid()),
                                         options.workDir,
                                         std::to_string(options.maxOpenFiles),
                                         std::to_string(options.maxFileSize),
                                         program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = childEnvironment(options);
    // Both stores must be complete here: a string added later could move the others and leave
    // these pointers dangling.
    const std::vector<char*> argv = pointers(argStore);
    const std::vector<char*> envp = pointers(envStore);
    // posix_spawn returns the error number instead of setting errno. As it starts the launcher, a
    // missing program does not show up here but as the child's exit status.
    const int rc = ::posix_spawn(&m_pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    if (rc != 0)
        throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    kill();
}

// Turns a raw wait status into the two results: exit 3 gives status 3 and signal 0, death by
// SIGTERM gives status -1 and signal SIGTERM. A value in m_status also marks the child as reaped.
void ChildProcess::ended(int waitStatus)
{
    m_signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    m_status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// waitpid has no time limit, so this polls every 10 ms. The child is checked before the deadline,
// so a limit of 0 still makes one check. Empty means no end was seen in time; -1 means a signal
// ended the child.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!m_status) {
        int waitStatus = 0;
        if (::waitpid(m_pid, &waitStatus, WNOHANG) == m_pid) {
            ended(waitStatus);
            break;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

// Blocks without a limit. A call interrupted by a signal handler goes round the loop again, and a
// child already reaped returns its recorded status at once.
int ChildProcess::wait()
{
    while (!m_status) {
        int waitStatus = 0;
        const pid_t r = ::waitpid(m_pid, &waitStatus, 0);
        if (r == m_pid)
            ended(waitStatus);
        else if (r < 0 && errno != EINTR)
            m_status = -1; // not ours to reap; the destructor must not throw
    }
    return *m_status;
}

// Not a pure query: a child that has ended is reaped here and its status recorded.
bool ChildProcess::running()
{
    return !waitExit(std::chrono::milliseconds(0));
}

void ChildProcess::kill()
{
    // A reaped pid may already belong to another process, so it must not be signalled. A pid of 0
    // or below would address a process group or many processes.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        // SIGKILL alone would leave a zombie; waiting also records the signal.
        wait();
    }
}

// Reads the whole file on each call. Empty when the output went to a descriptor or path of the
// caller.
std::string ChildProcess::out() const
{
    return m_capturesOut ? readFile(m_dir.file("stdout")) : std::string();
}

std::string ChildProcess::err() const
{
    return readFile(m_dir.file("stderr"));
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options)
{
    ChildProcess child(program, args, options);
    ProgramResult result;
    // wait comes first: it sets the signal, and only after it is the output complete.
    result.status = child.wait();
    result.signal = child.signal();
    result.out = child.out();
    result.err = child.err();
    return result;
}

bool waitForOutput(ChildProcess& child, const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (child.out().find(text) == std::string::npos) {
        // The child may have written the text between the last read and its end, so the output is
        // read once more before giving up.
        if (Clock::now() >= deadline || !child.running())
            return child.out().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// The text of a file of /proc; what was read before an error (a process or
// thread that ends while it is read fails the read with ESRCH).
std::string procFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // Files of /proc generally report a size of zero, so the text is read in pieces until read
    // returns 0.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The fields of /proc/<pid>/stat after the command name; empty when the
// process is gone.
std::vector<std::string> statFields(pid_t pid)
{
    const std::string stat = procText(pid, "stat");
    // The command name may hold spaces and parentheses, so only the last ')' ends it: "12 (a) b) S
    // 1" leaves the fields "S" and "1".
    const std::size_t name = stat.rfind(')');
    std::vector<std::string> fields;
    std::istringstream rest(name == std::string::npos ? std::string() : stat.substr(name + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

} // namespace

// Each thread lists the children it started, so the lists of all tasks are merged. Grandchildren
// are not included. A process already gone gives an empty set.
std::set<pid_t> childrenOf(pid_t pid)
{
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream in(procFile(task.path() / "children"));
        for (pid_t child = 0; in >> child;)
            children.insert(child);
    }
    return children;
}

// A zombie still has its entry in /proc but counts as ended, even if its parent never reaps it.
bool processEnded(pid_t pid)
{
    const std::vector<std::string> fields = statFields(pid);
    return fields.empty() || fields[0] == "Z";
}

std::uint64_t processStartTime(pid_t pid)
{
    // starttime is the 22nd field, the 20th after the name.
    const std::vector<std::string> fields = statFields(pid);
    // fields[0] is the third field of the file, so the 22nd is fields[19]. A process that is gone
    // gives the largest 64-bit value.
    return fields.size() > 19 ? std::stoull(fields[19]) : ~std::uint64_t(0);
}

std::string procText(pid_t pid, const std::string& name)
{
    return procFile("/proc/" + std::to_string(pid) + "/" + name);
}

std::map<int, std::string> descriptorsOf(pid_t pid)
{
    std::map<int, std::string> descriptors;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // A descriptor closed between the listing and this read keeps its number in the map, with
        // an empty target.
        std::error_code unread;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unread);
        descriptors[std::stoi(entry.path().filename().string())] = unread ? std::string() : target.string();
    }
    return descriptors;
}

bool sleepsIn(pid_t pid, const std::string& part)
{
    return procText(pid, "wchan").find(part) != std::string::npos;
}

// Throws when the directory cannot be opened, unlike descriptorsOf. For the calling process the
// count includes the descriptor that the listing itself holds open.
std::size_t openDescriptors(pid_t pid)
{
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Succeeds with count descriptors or fewer. The count is taken before the deadline is checked, so
// a limit of 0 still checks once.
bool waitForDescriptors(pid_t pid, std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (openDescriptors(pid) > count) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace testing
} // namespace ozk
