/*
 * Starts a server program on a free port and returns once that very process accepts connections
 * there. Readiness is proved in two steps: the kernel's socket tables give the inodes listening on
 * the port, and one of them must appear among the child's open descriptors; only then is a
 * connection tried. Two further helpers find the temporary files named in a log and tell whether
 * one is still there.
 */
#include <ozk/testkit/Server.h>

#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/Wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace ozk {
namespace testing {

namespace {

// The inodes of the TCP sockets listening on `port`, from the kernel's tables.
std::vector<std::string> listeningInodes(unsigned short port)
{
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // The local field is address:port in hexadecimal: "0100007F:1F90" ends in 1F90, which
            // is port 8080. Searching from the right works for the longer IPv6 addresses too.
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back(inode);
        }
    }
    return inodes;
}

// Whether the process itself listens on the port: a port that was free a
// moment ago may have been taken by another test's server, which would
// accept in its place.
bool listensOn(pid_t pid, unsigned short port)
{
    const std::vector<std::string> inodes = listeningInodes(port);
    // When the process is already gone, its directory cannot be opened, the loop has nothing to
    // visit and the answer is false. A descriptor closed meanwhile gives an empty target, which
    // matches no inode.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        for (const std::string& inode : inodes)
            if (target == "socket:[" + inode + "]")
                return true;
    }
    return false;
}

} // namespace

RunningServer startServer(const std::string& program,
                          const std::function<std::vector<std::string>(unsigned short)>& args,
                          const ChildOptions& options)
{
    RunningServer server;
    for (int attempt = 0; attempt < 5; ++attempt) {
        server.port = freePort();
        server.process = std::make_unique<ChildProcess>(program, args(server.port), options);
        // A server that ends (its port taken meanwhile) is tried again on another port.
        const auto listening = [&] {
            // Also true for an ended child, so that a failed start does not use up the whole
            // deadline.
            return !server.process->running() || listensOn(server.process->pid(), server.port);
        };
        // The wait may have succeeded because the child ended, hence the second check. The
        // connection comes last, since another server on the port would accept it too.
        if (waitFor(listening, program + " listening on port " + std::to_string(server.port)) &&
            server.process->running() && waitForPort(server.port, kGenerousDeadline))
            return server;
        server.process->kill();
    }
    throw std::runtime_error(program + " did not start listening");
}

RunningServer startBrisca(const std::string& briscaExe, const ChildOptions& options)
{
    return startServer(
        briscaExe,
        [](unsigned short port) {
            return std::vector<std::string>{"-p", std::to_string(port)};
        },
        options);
}

std::vector<std::string> temporaryFilesInLog(const std::string& log)
{
    std::vector<std::string> files;
    // A stamp runs to the next white space: "/tmp/raster_input_ab12" adds that path and
    // "/tmp/raster_output_ab12", in this order.
    const std::regex line("\\[DEBUG\\]: FILENAME (/tmp/raster_input_(\\S+))");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        files.push_back((*it)[1]);
        files.push_back("/tmp/raster_output_" + (*it)[2].str());
    }
    return files;
}

bool temporaryFileLeft(const std::string& path)
{
    std::error_code ec;
    // The link itself is examined, not its target; a missing or unreadable path gives false.
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

} // namespace testing
} // namespace ozk
