#include <ozk/testkit/Server.h>

#include <ozk/testkit/Loopback.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

namespace ozk {
namespace testing {

RunningServer startServer(const std::string& program,
                          const std::function<std::vector<std::string>(unsigned short)>& args,
                          const ChildOptions& options)
{
    RunningServer server;
    for (int attempt = 0; attempt < 5; ++attempt) {
        server.port = freePort();
        server.process = std::make_unique<ChildProcess>(program, args(server.port), options);
        if (waitForPort(server.port, std::chrono::seconds(20)) && server.process->running())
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
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

} // namespace testing
} // namespace ozk
