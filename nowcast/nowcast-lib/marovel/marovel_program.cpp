#include "marovel_program.h"

#include "estimate_heap.h"
#include "marovel_reports.h"

#include <ozk/Correlator.h>
#include <ozk/TrecConf.h>
#include <ozk/frame_stamps.h>
#include <ozk/netcdf_raster.h>
#include <ozk/raster_reader_process.h>
#include <ozk/reader_child.h>
#include <ozk/reader_sandbox.h>
#include <ozk/raster_variables.h>
#include <ozk/trec_setup.h>

#include <boost/program_options.hpp>
#include <boost/uuid/uuid.hpp>

#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace ozk {
namespace marovel {

namespace {

namespace po = boost::program_options;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

struct Options {
    std::string configFile;
    std::string outputFile;
    std::vector<std::string> inputFiles;
    std::set<std::string> names; // of the variables read
    int verbosity = 0;
};

// What the estimate runs on.
struct Inputs {
    std::unique_ptr<TrecConf> config;
    std::vector<Raster> rasters;
};

int fail(const std::string& line)
{
    std::cerr << line << "\n";
    return kFailure;
}

// Runs `step`; false when it threw a std::exception, whose line is written.
// An exception of another type passes.
template <typename Step>
bool succeeds(Step&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        fail(std::string("error: ") + e.what());
        return false;
    }
    return true;
}

// The same, with a line for an exception of any type.
template <typename Step>
bool succeedsAny(Step&& step)
{
    try {
        return succeeds(step);
    } catch (...) {
        fail("Exception of unknown type!");
        return false;
    }
}

// Fills `options` from the command line; the exit status when marovel ends
// with it (the help, no input files).
std::optional<int> readCommandLine(int argc, char** argv, Options& options)
{
    po::options_description visible("Allowed options");
    visible.add_options()("help,h", "Produce help message")(
        "config,c", po::value<std::string>(&options.configFile)->default_value("nowcast.ini"),
        "Configuration file")("output,o", po::value<std::string>(&options.outputFile)->default_value("mvf.cdf"),
                              "Output file")(
        "verbosity,v", po::value<int>(&options.verbosity),
        "Verbosity level: 0 - none; 1 - profiling info; 2_ debug info")(
        "varname,n", po::value<std::string>(),
        "Use this variable in the input netCDF file instead of \"reflectivity\" or "
        "\"CompositeReflectivity\"");
    po::options_description hidden("Hidden options");
    hidden.add_options()("input_file", po::value<std::vector<std::string>>(), "input file");
    po::options_description all;
    all.add(visible).add(hidden);
    po::positional_options_description positional;
    positional.add("input_file", -1);

    po::variables_map vm;
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), vm);
    po::notify(vm);

    if (vm.count("help")) {
        std::cout << "Usage: marovel [options] infile...\n" << visible << "\n";
        return kSuccess;
    }
    if (vm.count("varname")) {
        options.names.insert(vm["varname"].as<std::string>());
    } else {
        options.names = reflectivityVariables();
    }
    if (vm.count("input_file")) {
        options.inputFiles = vm["input_file"].as<std::vector<std::string>>();
    }
    if (options.inputFiles.empty()) {
        return fail("Cannot nowcast without input files.");
    }
    return std::nullopt;
}

// The same, with a line for a command line that cannot be read.
std::optional<int> parseOptions(int argc, char** argv, Options& options)
{
    std::optional<int> status;
    if (!succeedsAny([&] { status = readCommandLine(argc, argv, options); })) {
        return kFailure;
    }
    return status;
}

// What the input files hold together, as far as they are regular files.
std::size_t bytesOf(const std::vector<std::string>& files)
{
    std::size_t total = 0;
    for (const std::string& file : files) {
        struct stat info;
        if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            total += static_cast<std::size_t>(info.st_size);
        }
    }
    return total;
}

// The input files are read by processes forked from marovel as it starts:
// it runs its only thread and has read nothing yet. The libraries are
// started first, once for the readers and the output, and the readers'
// filter is made; then the heap grows (untouched, it holds no page that a
// reader shares: what is allocated after the growth lands in its first
// huge page, which both processes would then split). The first file's
// reader goes to work at once, while marovel reads its configuration.
// None when they could not be started (the line is written).
std::unique_ptr<ReaderHost> startReaders(const Options& options, ReaderHost::Body body)
{
    std::unique_ptr<ReaderHost> readers;
    startReadingLibraries();
    const bool started = succeeds([&] {
        prepareReaderSandbox();
        prepareEstimateHeap();
        readers = ReaderHost::forkFor(options.inputFiles.size(), body);
        startReadingAhead(*readers, options.inputFiles.front(), options.names, options.verbosity > 1);
    });
    if (!started) {
        return nullptr;
    }
    if (options.verbosity > 1) {
        // What a reader wrote on its standard error, escaped, with the reports.
        readers->setErrorHandler([](pid_t writer, const std::string& text) {
            std::cout << ("reader " + std::to_string(writer) + " wrote: " + text + "\n");
        });
    }
    // The rasters take at least as many bytes as the files hold (doubles,
    // unpacked), the estimate many more: the heap is faulted in for them
    // while the first file is read.
    faultInEstimateHeap(bytesOf(options.inputFiles));
    return readers;
}

// Reports the variables and dimensions the reader finds, at verbosity > 1.
class VerboseListener : public NetcdfReadListener {
public:
    void variable(const std::string& name, int type, int ndims, int natts) override
    {
        dbg_report_var(name, type, ndims, natts);
    }
    void dimension(const std::string& name, int dimid, std::size_t length) override
    {
        dbg_report_dim(name, dimid, length);
    }
};

void readRasters(ReaderHost& readers, const Options& options, std::vector<Raster>& rasters)
{
    VerboseListener listener;
    for (const std::string& file : options.inputFiles) {
        if (options.verbosity != 0) {
            std::cout << "File: " << file << "\n";
        }
        readRastersInReader(readers, file, options.names, rasters, options.verbosity > 1 ? &listener : nullptr);
    }
}

std::unique_ptr<TrecConf> readConfiguration(const Options& options)
{
    const CorrelatorIni ini = readCorrelatorIni(options.configFile);
    std::unique_ptr<TrecConf> config = makeTrecConf(ini);
    if (options.verbosity > 1) {
        dbg_report_config(ini.algorithm, ini.section);
    }
    return config;
}

// The configuration, then the rasters of the input files, each read by one
// of `readers`, which end with the reading. False when either failed (the
// line is written).
bool readInputs(const Options& options, std::unique_ptr<ReaderHost> readers, Inputs& inputs)
{
    const bool read = succeedsAny([&] {
        inputs.config = readConfiguration(options);
        readRasters(*readers, options, inputs.rasters);
        readers.reset();
    });
    if (!read) {
        return false;
    }
    if (inputs.rasters.size() < 2) {
        fail("Need at least two input rasters to run TREC");
        return false;
    }
    if (options.verbosity > 1) {
        dbg_report_files(options.configFile, options.outputFile, options.inputFiles, inputs.rasters);
    }
    return true;
}

// Appends U and V to `output`. False when the estimate failed (the line is
// written).
bool estimate(const Options& options, const Inputs& inputs, std::vector<Raster>& output)
{
    Correlator correlator(inputs.config.get());
    const std::vector<unsigned int> stamps = frameStamps(inputs.rasters.size(), std::time(nullptr));
    if (!succeeds([&] { correlator.run(boost::uuids::uuid(), inputs.rasters, stamps, output); })) {
        return false;
    }
    if (options.verbosity > 1) {
        std::cout << "U and V rasters:\n";
        for (const Raster& raster : output) {
            std::cout << raster;
        }
    }
    return true;
}

bool writeOutput(const Options& options, const std::vector<Raster>& output)
{
    return succeedsAny([&] {
        writeNetcdfRasters(options.outputFile, output, {"U", "V"}, NetcdfFormat::Classic,
                           OnWriteFailure::RemoveFile);
    });
}

} // namespace

int runMarovel(int argc, char** argv, ReaderHost::Body body)
{
    Options options;
    if (const std::optional<int> status = parseOptions(argc, argv, options)) {
        return *status;
    }
    std::unique_ptr<ReaderHost> readers = startReaders(options, body);
    if (!readers) {
        return kFailure;
    }
    Inputs inputs;
    if (!readInputs(options, std::move(readers), inputs)) {
        return kFailure;
    }
    std::vector<Raster> output;
    if (!estimate(options, inputs, output)) {
        return kFailure;
    }
    return writeOutput(options, output) ? kSuccess : kFailure;
}

} // namespace marovel
} // namespace ozk
