// radar_sample: writes a synthetic reflectivity sequence to NetCDF.

#include "SampleWriter.h"

#include <ozk/sample/ReflectivitySequence.h>

#include <boost/program_options.hpp>

#include <exception>
#include <iostream>
#include <string>

namespace po = boost::program_options;

// Parses the options, generates the frames in memory, writes them and prints the name of each
// written file on its own line. Failures derived from std::exception end in one message on
// standard error and exit status 1, which keeps standard output for file names.
int main(int argc, char** argv)
{
    ozk::sample::SequenceOptions options;
    std::string output;
    std::string layout;
    std::string format;
    po::options_description visible("Allowed options");
    // The defaults here are assigned over those of SequenceOptions, so a change there has to be
    // repeated here. Coverage and threshold have no option and keep the struct's values. The short
    // name h belongs to help, hence x and y for the sizes.
    visible.add_options()("help,h", "Produce help message")(
        "output,o", po::value<std::string>(&output)->default_value("sample.nc"),
        "Output file")("width,x", po::value<int>(&options.width)->default_value(256),
                       "Columns")("height,y", po::value<int>(&options.height)->default_value(256), "Rows")(
        "frames,n", po::value<int>(&options.frames)->default_value(2), "Number of frames")(
        "seed,s", po::value<std::uint32_t>(&options.seed)->default_value(1), "Random seed")(
        "layout,l", po::value<std::string>(&layout)->default_value("3d"),
        "3d: one file with reflectivity(time, y, x); 2d: one file per frame with reflectivity(y, x), "
        "named after the output with _000, _001, ... before the extension")(
        "format,f", po::value<std::string>(&format)->default_value("classic"), "classic or netcdf4");
    try {
        po::variables_map vm;
        po::store(po::parse_command_line(argc, argv, visible), vm);
        if (vm.count("help")) {
            std::cout << visible << "\n";
            return 0;
        }
        // The bound variables receive their values only in notify, so it must come before the
        // checks and before options is used.
        po::notify(vm);
        // Layout and format are checked before any work, because the comparisons below would
        // silently take an unknown word for 2d or classic.
        if (layout != "3d" && layout != "2d")
            throw std::runtime_error("layout must be 3d or 2d");
        if (format != "classic" && format != "netcdf4")
            throw std::runtime_error("format must be classic or netcdf4");
        const auto frames = ozk::sample::makeReflectivitySequence(options);
        const auto files = ozk::sample::writeSequence(
            output, frames,
            layout == "3d" ? ozk::sample::Layout::TimeSeries : ozk::sample::Layout::OneFilePerFrame,
            format == "netcdf4" ? ozk::sample::Format::Netcdf4 : ozk::sample::Format::Classic);
        for (const std::string& file : files)
            std::cout << file << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "radar_sample: " << e.what() << "\n";
        return 1;
    }
}
