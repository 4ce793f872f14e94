// Command line shared by the product pipes, and the angle conversions of their
// event records. Compiled into each pipe.
#pragma once

#include <boost/program_options.hpp>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace ozk {

// The parsed command line: options "version,v", "help,h", "ip,i" (input files,
// also positional), "op,o" (output, default "-"), and the ignored "if" and
// "device,d". Prints the version or the option list and ends the process when
// asked to, or when no input is named; a command line the parser rejects ends
// the process with its error on standard error and status 255.
class PipeSettings : public boost::program_options::variables_map {
public:
    PipeSettings(int argc, char** argv, const char* version,
                 boost::program_options::options_description* extra)
    {
        namespace po = boost::program_options;
        po::options_description generic("Generic");
        generic.add_options()("version,v", "print pipe version")("help,h", "produce help message")(
            "ip,i", po::value<std::vector<std::string>>(),
            "full path to input file")("op,o", po::value<std::string>()->default_value("-"),
                                       "full path to output file, default `-`, stdout");
        po::options_description deprecated("Deprecated");
        deprecated.add_options()("if", po::value<std::vector<std::string>>(), "input file name")(
            "device,d", po::value<std::string>(), "output device number of this pipe");

        po::options_description printed("Allowed options");
        printed.add(generic);
        if (extra)
            printed.add(*extra);
        po::options_description parsed;
        parsed.add(generic);
        if (extra)
            parsed.add(*extra);
        parsed.add(deprecated);

        po::positional_options_description positional;
        positional.add("ip", -1);

        try {
            po::store(po::command_line_parser(argc, argv)
                          .options(parsed)
                          .positional(positional)
                          .allow_unregistered()
                          .run(),
                      *this);
        } catch (const po::error& e) {
            std::cerr << e.what() << std::endl;
            std::exit(255);
        }

        if (count("version")) {
            std::cout << version << "\n";
            std::exit(0);
        }
        if (!count("ip") || !count("op") || count("help")) {
            std::cout << printed << "\n";
            std::exit(0);
        }
    }

    ~PipeSettings() override = default;
};

// Environment-variable names of the product software to option names; any
// other name gives "".
inline std::string name_mapper_func(std::string name)
{
    if (name == "OVDA_BIN")
        return "bin";
    if (name == "OVDA_PIPES")
        return "pipes";
    if (name == "OVDA_LOG")
        return "log";
    if (name == "OVDA_CONFIG")
        return "config";
    if (name == "OVDA_TEMP")
        return "temp";
    return "";
}

namespace ovda {

// A 32-bit binary angle, read as signed (2^31 is pi), in radians: [-pi, pi).
static inline double bin2rad(unsigned int x)
{
    const double pi = 3.141592653589793;
    return static_cast<double>(static_cast<std::int32_t>(x)) / 2147483648.0 * pi;
}

// Radians to degrees.
static inline double rad2deg(double r)
{
    const double pi = 3.141592653589793;
    return 180.0 * r / pi;
}

} // namespace ovda
} // namespace ozk
