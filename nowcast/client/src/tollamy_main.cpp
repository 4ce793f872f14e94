// tollamy: posts a file to the motion-field service and prints the reply.

#include "session.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/program_options.hpp>

#include <fstream>
#include <iostream>
#include <string>

namespace po = boost::program_options;

namespace {

void print_usage(const std::string& program, const std::string& example_params,
                 const po::options_description& desc)
{
    std::cout << "Usage: " << std::endl << program << example_params << std::endl << desc << std::endl;
}

} // namespace

// Exits with 0 when a whole reply was printed, whatever its HTTP status, and also after showing
// the usage text. A missing input file or a failed exchange gives 1.
int main(int argc, char** argv)
{
    const std::string program = boost::filesystem::path(argv[0]).filename().string();
    const std::string local_host = boost::asio::ip::host_name();
    const std::string example_params = " -s " + local_host + " -p 80 -u /api/v1/test";

    po::options_description desc("Options", po::options_description::m_default_line_length,
                                 po::options_description::m_default_line_length / 2);
    desc.add_options()("help,h", "produce help message")(
        "server,s", po::value<std::string>()->default_value(local_host),
        ("http server name, default the local host " + local_host).c_str())(
        "port,p", po::value<unsigned short>()->default_value(31004),
        "port")("url,u", po::value<std::string>()->default_value("/plenk-nowcast/api/v2/mvf/"),
                "url")("method,m", po::value<std::string>()->default_value("POST"), "method POST")(
        "filepath,f", po::value<std::string>()->default_value("cdfV4Square.nc"), "Test .nc filepath")(
        "version,v", po::value<std::string>()->default_value("1.1"), "version. http version 1.0 or 1.1");

    po::variables_map vm;
    try {
        // Unknown options are accepted silently; a malformed value for a known one, such as a port
        // that is not a number, throws and leads to the usage text.
        po::store(po::command_line_parser(argc, argv).options(desc).allow_unregistered().run(), vm);
    } catch (const po::error& e) {
        std::cout << e.what() << std::endl;
        print_usage(program, example_params, desc);
        return 0;
    }
    if (vm.count("help") != 0) {
        print_usage(program, example_params, desc);
        return 0;
    }

    // The options read here all have defaults, so none of these lookups meets an empty value.
    const std::string server = vm["server"].as<std::string>();
    const unsigned short port = vm["port"].as<unsigned short>();
    const std::string url = vm["url"].as<std::string>();
    const std::string method = vm["method"].as<std::string>();
    const std::string filepath = vm["filepath"].as<std::string>();
    // The value is major times ten plus minor. Anything other than exactly "1.1" selects 10, that
    // is HTTP/1.0.
    const int version = vm["version"].as<std::string>() == "1.1" ? 11 : 10;

    std::cout << "server: " << server << std::endl
              << "port: " << port << std::endl
              << "url: " << url << std::endl
              << "method: " << method << std::endl
              << "version: " << version << std::endl;

    boost::asio::io_context ioc;
    // Opened at the end, so that tellg gives the file's size directly.
    std::ifstream file(filepath, std::ios::binary | std::ios::ate);
    // A directory opens as a stream too, with a meaningless end position.
    boost::system::error_code ec;
    const bool regular = boost::filesystem::is_regular_file(filepath, ec);
    const std::streamsize length =
        file.is_open() && regular ? static_cast<std::streamsize>(file.tellg()) : -1;
    // An empty file has length 0 and passes, giving an empty body. The file is required even for
    // GET, although session::run sends the body only with PUT and POST.
    if (length < 0) {
        std::cout << "Input nc file not found" << std::endl;
        return 1;
    }
    std::string body(static_cast<std::size_t>(length), '\0');
    // Reading would otherwise start at the end, where the stream was opened, and deliver nothing.
    file.seekg(0);
    file.read(body.data(), length);

    // The session must be owned by a shared_ptr, because run calls shared_from_this.
    const auto exchange = std::make_shared<session>(ioc);
    // This only queues the first step; the network work happens inside ioc.run(), which would
    // return at once if called earlier. The strings passed as pointers live in main and so outlast
    // the whole exchange.
    exchange->run(server.c_str(), port, url.c_str(), method.c_str(), std::move(body), version);
    ioc.run();
    // A failed step has been reported by its line on standard error.
    return exchange->replied() ? 0 : 1;
}
