// sollent: converts a WARN product file into a JSON document of its properties
// with one entry per event.
#include "pipe_error.h"
#include "pipe_output.h"
#include "pipe_settings.h"
#include "warn_json.h"
#include "warn_product.h"

#include <csignal>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN); // a closed output pipe is a write error, not the end of the process
    boost::program_options::options_description extra("This pipe options");
    const ozk::PipeSettings settings(argc, argv, "1.0", &extra);
    try {
        ozk::WarnProduct product =
            ozk::loadWarnProduct(settings["ip"].as<std::vector<std::string>>().front());
        ozk::addWarnEvents(product.properties, product.events);
        ozk::writePipeOutput(settings["op"].as<std::string>(), ozk::jsonText(product.properties), true);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return ozk::kPipeFailure;
    }
    return 0;
}
