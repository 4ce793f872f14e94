// brisca: the motion-field HTTP service.

#include <detail/http_server.hpp>

#include <ozk/journal_logger.h>
#include <ozk/nowcast_processing.h>
#include <ozk/raster_reader_process.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <boost/program_options.hpp>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

namespace http = boost::beast::http;
namespace po = boost::program_options;

constexpr unsigned short default_port = 31004;
constexpr int thread_count = 100;
// Malloc arenas per CPU the process may run on: each of the pool's threads
// would otherwise get an arena of its own, kept after its request.
constexpr int arenas_per_cpu = 1;

// Runs the request processing on one posted body and turns its outcome
// into a reply.
http_response handle_post_vosk_data(std::string body, std::string path)
{
    if (ozk::JournalLogger::isInfoEnabled())
        ozk::JournalLogger::info("Processing " + std::to_string(body.size()) +
                                 " bytes of posted data from request: " + path);

    ozk::NowcastProcessing processing;
    http_response res;
    std::string out;
    if (processing.generate_data(std::move(path), std::move(body), &out) == 0) {
        res.set(http::field::content_type, "application/x-netcdf");
        res.set(http::field::connection, "close");
        res.body() = std::move(out);
    } else {
        res.set(http::field::content_type, "text/plain");
        res.set(http::field::connection, "close");
        res.result(processing.busy() ? http::status::service_unavailable : http::status::bad_request);
        res.body() = processing.get_error_string();
    }
    return res;
}

// Silent and slow peers keep their descriptors until the inactivity timer
// closes them, so a busy service needs more than the usual soft limit: take
// the hard one.
void raise_open_file_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void cap_malloc_arenas()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    ::mallopt(M_ARENA_MAX, arenas_per_cpu * (count > 0 ? count : 1));
}

// brisca serves nothing when it cannot read uploads: its reader must be
// beside it. False, with one line on standard error, when it is not.
bool reader_in_place()
{
    try {
        ozk::requireReader(ozk::readerBesideThisProgram());
        return true;
    } catch (const std::exception& e) {
        std::cerr << (std::string("brisca: ") + e.what() + "\n") << std::flush;
        return false;
    }
}

// The reader host is started before anything is served: one that cannot
// start is named on one line, and brisca ends.
bool reader_host_started()
{
    try {
        ozk::NowcastProcessing::start_reader_host();
        return true;
    } catch (const ozk::UnsafeReadError& e) {
        std::cerr << (std::string("brisca: reader host not started: ") + e.detail() + "\n") << std::flush;
    } catch (const std::exception& e) {
        std::cerr << (std::string("brisca: ") + e.what() + "\n") << std::flush;
    }
    return false;
}

int usage()
{
    std::cout << "Usage: " << std::endl << "brisca <port>" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ozk::JournalLogger::setLevel();
    cap_malloc_arenas();

    po::options_description desc("Options", po::options_description::m_default_line_length,
                                 po::options_description::m_default_line_length / 2);
    desc.add_options()("help,h", "Help screen")(
        "port,p", po::value<unsigned short>()->default_value(default_port), "port");

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(desc).run(), vm);
    } catch (const po::error&) {
        return usage();
    }
    if (vm.count("help") != 0)
        return usage();
    if (!reader_in_place() || !reader_host_started())
        return 1;

    try {
        const auto address = boost::asio::ip::make_address("0.0.0.0");
        const unsigned short port = vm["port"].as<unsigned short>();
        ozk::JournalLogger::info("Brisca using port: " + std::to_string(port) + "\n");

        raise_open_file_limit();
        http_server server(address, port, thread_count);
        server.register_endpoint("allpath", {}, {}, handle_post_vosk_data);
        server.run();
    } catch (const std::exception& e) {
        http_server::exit_on_exception(e.what());
    }
    return 0;
}
