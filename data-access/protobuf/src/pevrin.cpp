// pevrin: converts a WARN product file into one serialized protobuf Payload.
#include "pipe_error.h"
#include "pipe_output.h"
#include "pipe_settings.h"
#include "warn_payload.h"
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
        const ozk::WarnProduct product =
            ozk::loadWarnProduct(settings["ip"].as<std::vector<std::string>>().front());
        std::string bytes;
        if (!ozk::warnPayload(product.properties, product.events).SerializeToString(&bytes)) {
            throw ozk::PipeError("Failed to serialize the payload!");
        }
        ozk::writePipeOutput(settings["op"].as<std::string>(), bytes, false);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return ozk::kPipeFailure;
    }
    return 0;
}
