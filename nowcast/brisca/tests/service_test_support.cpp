/*
 * Starts server programs as child processes, exchanges raw bytes with them over loopback TCP and
 * parses the replies. startServer picks a port, forks a ChildProcess and returns it once
 * waitForPort has connected; a RawClient, used directly or through exchange, then carries requests
 * such as rawRequest builds, and parseReplies splits what came back. Waits poll against a
 * steady-clock deadline, so a change of the system time does not stretch them. A child can be
 * reaped once only, so its result is kept in m_status, which waitExit, running and kill consult
 * before they use the pid.
 */
#include "service_test_support.hpp"

#include <netcdf.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/beast/core/buffers_to_string.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ozk::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must directly follow the system call it judges; another call in between could
// replace the cause.
void check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Waits until the socket is readable or the deadline passes.
bool pollIn(int fd, Clock::time_point deadline)
{
    // An expired deadline has to return here, because poll takes a negative timeout as "wait
    // forever". The cast drops fractions: 0.9 ms left becomes 0 and gives false even when data is
    // waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

}  // namespace

// Port 0 lets the kernel choose, and getsockname writes the choice back into addr. Nothing holds
// the port after the close, hence the retries in startServer.
unsigned short freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    check(fd >= 0, "socket");
    sockaddr_in addr = loopback(0);
    check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    socklen_t len = sizeof addr;
    check(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0, "getsockname");
    ::close(fd);
    return ntohs(addr.sin_port);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options)
{
    // Everything the child needs is prepared before the fork: between fork
    // and exec only system calls are made.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // These pointers refer to the strings in argStore, which must not change from here until the
    // exec. Program "srv" with argument "80" gives {"srv", "80", nullptr}.
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    // An inherited "A=1" is dropped when A is in unsetEnv or in env, so the child does not see two
    // values for one name. A name in both lists ends up set, because env is appended afterwards.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& unset : options.unsetEnv)
            replaced = replaced || unset == name;
        for (const auto& kv : options.env)
            replaced = replaced || kv.first == name;
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const auto& kv : options.env)
        envStore.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = m_dir.file("stdout");
    const std::string errPath = m_dir.file("stderr");
    // Close-on-exec keeps these descriptors out of the new program. The copies that dup2 makes on
    // 0, 1 and 2 do not carry the flag and survive.
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    check(outFd >= 0 && errFd >= 0 && nullFd >= 0, "open");

    m_pid = ::fork();
    check(m_pid >= 0, "fork");
    if (m_pid == 0) {
        // A test that dies must not leave its server running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal will come; parent pid 1 shows
        // that the child was already handed to init. _exit skips the exit handlers and stream
        // buffers copied from the test.
        if (::getppid() == 1)
            ::_exit(126);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // Runs before execve, so a relative program path is looked up from workDir, not from the
        // directory of the test.
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0)
            ::_exit(126);
        // Lowers the hard limit along with the soft one, so an unprivileged server cannot raise it
        // again.
        if (options.maxOpenFiles > 0) {
            rlimit limit{static_cast<rlim_t>(options.maxOpenFiles), static_cast<rlim_t>(options.maxOpenFiles)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    ::close(nullFd);
}

// Runs before the members are destroyed, so m_dir outlasts the child that writes into it.
ChildProcess::~ChildProcess()
{
    kill();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // The child is checked before the deadline, so a limit of 0 still makes one check.
    while (!m_status) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // Exit codes are 0 to 255 and signals map below zero, so the two cannot collide:
            // SIGKILL (9) gives -10.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

// Not a pure query: a child found to have ended is reaped here and its status stored.
bool ChildProcess::running()
{
    return !waitExit(std::chrono::milliseconds(0));
}

void ChildProcess::kill()
{
    // Once the child is reaped, the kernel may give its pid to another process, so a stored status
    // must prevent the signal.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = -1 - SIGKILL;
    }
}

std::string ChildProcess::out() const
{
    return ozk::testing::readFile(m_dir.file("stdout"));
}

std::string ChildProcess::err() const
{
    return ozk::testing::readFile(m_dir.file("stderr"));
}

RunningServer startServer(const std::string& program,
                          const std::function<std::vector<std::string>(unsigned short)>& args,
                          const ChildOptions& options)
{
    RunningServer server;
    for (int attempt = 0; attempt < 5; ++attempt) {
        server.port = freePort();
        server.process = std::make_unique<ChildProcess>(program, args(server.port), options);
        // A successful connection alone could come from another process that took the port, so the
        // child must also still be alive.
        if (waitForPort(server.port, std::chrono::seconds(20)) && server.process->running())
            return server;
        server.process->kill();
    }
    throw std::runtime_error(program + " did not start listening");
}

bool waitForOutput(ChildProcess& child, const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (child.out().find(text) == std::string::npos) {
        // Searches once more, because the child may have written the text after the loop condition
        // read the file and before it exited or time ran out.
        if (Clock::now() >= deadline || !child.running())
            return child.out().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

RawClient::RawClient(unsigned short port, int receiveBuffer)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(m_fd >= 0, "socket");
    // Set before connect, because the TCP window scale is settled in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr = loopback(port);
    // A refused connection does not throw; it leaves m_fd at -1, which waitForPort and exchange
    // see through connected().
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        close();
}

RawClient::~RawClient()
{
    close();
}

bool RawClient::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part: after 4 of 10 bytes the next call starts at offset 4.
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the test.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void RawClient::shutdownSend()
{
    ::shutdown(m_fd, SHUT_WR);
}

std::string RawClient::readUntilClosed(std::chrono::milliseconds limit, bool* closed)
{
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buf[65536];
    bool eof = false;
    while (pollIn(m_fd, deadline)) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A receive error such as a reset counts as closed too, while a timeout leaves eof false.
        if (n <= 0) {
            eof = true;
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    if (closed)
        *closed = eof;
    return data;
}

std::string RawClient::readAtLeast(std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::string data;
    char buf[65536];
    // Can return more than asked: with count 100 and 99 bytes held, one more read may bring the
    // total to 65635.
    while (data.size() < count && pollIn(m_fd, deadline)) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

void RawClient::reset()
{
    // Lingering for zero seconds makes close discard unsent data and send a reset.
    const linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

void RawClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a repeated close harmless, such as the destructor's after reset(); the old number may
    // by then belong to another descriptor.
    m_fd = -1;
}

// Throws when the process is gone, since its /proc directory cannot be opened.
std::size_t openDescriptors(pid_t pid)
{
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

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

bool waitForPort(unsigned short port, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // Each try is a real connection, closed at once by the temporary's destructor, so the
        // server sees clients that send nothing.
        if (RawClient(port).connected())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Each line in extraFields must bring its own "\r\n". Version 11 is written as 1.1. A POST or PUT
// with an empty body still states Content-Length: 0.
std::string rawRequest(const std::string& method, const std::string& target, const std::string& body,
                       int version, const std::string& extraFields)
{
    std::ostringstream out;
    out << method << ' ' << target << " HTTP/" << version / 10 << '.' << version % 10 << "\r\n"
        << "Host: 127.0.0.1\r\n"
        << extraFields;
    if (!body.empty() || method == "POST" || method == "PUT")
        out << "Content-Length: " << body.size() << "\r\n";
    out << "\r\n" << body;
    return out.str();
}

std::vector<Reply> parseReplies(const std::string& bytes)
{
    namespace http = boost::beast::http;
    std::vector<Reply> replies;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        http::response_parser<http::string_body> parser;
        // Without eager mode the parser would stop after the header. The limit is lifted because
        // the default for responses is 8 MiB, which large test replies exceed.
        parser.eager(true);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(bytes.data() + offset, bytes.size() - offset), ec);
        // The end of the stream is not reported to the parser, so a reply delimited only by the
        // closing of the connection counts as incomplete.
        if (ec || !parser.is_done())
            break;
        replies.push_back(parser.release());
        offset += used;
    }
    return replies;
}

// Returns an empty string when connecting or sending fails. If the server keeps the connection
// open, the call lasts the full limit.
std::string exchange(unsigned short port, const std::string& request, std::chrono::milliseconds limit)
{
    RawClient client(port);
    if (!client.connected() || !client.send(request))
        return {};
    return client.readUntilClosed(limit);
}

std::string netcdfSequence(int frames, std::size_t rows, std::size_t columns, double dx, double dy, int mode)
{
    ozk::testing::FixtureVariable variable{"reflectivity", NC_DOUBLE, {static_cast<std::size_t>(frames), rows, columns}, {}};
    // Frames are appended in time order, matching the leading dimension; with dx 1.5, frame 2 is
    // shifted by 3 cells.
    for (int f = 0; f < frames; ++f) {
        const ozk::Raster raster = ozk::testing::echoField(rows, columns, f * dx, f * dy);
        variable.values.insert(variable.values.end(), raster.data(), raster.data() + raster.num_elements());
    }
    ozk::testing::ScratchDir dir;
    const std::string path = dir.file("sequence.nc");
    ozk::testing::writeFixture(path, mode, {variable});
    return ozk::testing::readFile(path);
}

}  // namespace ozk::test
