// marovel: motion vector field from reflectivity rasters in NetCDF files.
//
//   marovel [options] infile...
//
// Reads the rasters of the input files (oldest first), runs TREC as the INI
// file configures it and writes U and V to a NetCDF file (classic format).
// Every failure: one line on standard error, exit status 1, no output file.
// Each input file is read in a limited process of its own that marovel
// forks from itself, or from a reader host it forks (ozk/reader_host.h): a
// damaged file ends only that process.

#include "estimate_heap.h"
#include "marovel_reports.h"

#include <ozk/Correlator.h>
#include <ozk/TrecConf.h>
#include <ozk/frame_stamps.h>
#include <ozk/netcdf_raster.h>
#include <ozk/raster_reader_process.h>
#include <ozk/reader_child.h>
#include <ozk/raster_variables.h>
#include <ozk/trec_setup.h>

#include <boost/program_options.hpp>
#include <boost/uuid/uuid.hpp>

#include <ctime>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace po = boost::program_options;
using ozk::marovel::Raster;
using ozk::marovel::operator<<;

namespace {

int verbosity_level = 0;

// Reports the variables and dimensions the reader finds, at verbosity > 1.
class VerboseListener : public ozk::NetcdfReadListener {
public:
    void variable(const std::string& name, int type, int ndims, int natts) override
    {
        ozk::marovel::dbg_report_var(name.c_str(), type, ndims, natts);
    }
    void dimension(const std::string& name, int dimid, std::size_t length) override
    {
        ozk::marovel::dbg_report_dim(name, dimid, length);
    }
};

void read_netcdf(ozk::ReaderHost& readers, const std::vector<std::string>& files, std::set<std::string> names,
                 std::vector<Raster>& rasters)
{
    VerboseListener listener;
    for (const std::string& file : files) {
        if (verbosity_level != 0) {
            std::cout << "File: " << file << "\n";
        }
        ozk::readRastersInReader(readers, file, names, rasters, verbosity_level > 1 ? &listener : nullptr);
    }
}

void write_netcdf(const std::string& path, const std::vector<Raster>& out,
                  const std::vector<std::string>& var_names)
{
    ozk::writeNetcdfRasters(path, out, var_names, ozk::NetcdfFormat::Classic,
                            ozk::OnWriteFailure::RemoveFile);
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

int fail(const std::string& line)
{
    std::cerr << line << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string config_file;
    std::string output_file;
    std::vector<std::string> input_files;
    std::set<std::string> names;
    ozk::CorrelatorIni ini;
    std::unique_ptr<ozk::TrecConf> config;
    std::unique_ptr<ozk::Correlator> correlator;
    std::vector<Raster> rasters;

    try {
        po::options_description visible("Allowed options");
        visible.add_options()("help,h", "Produce help message")(
            "config,c", po::value<std::string>(&config_file)->default_value("nowcast.ini"),
            "Configuration file")("output,o", po::value<std::string>(&output_file)->default_value("mvf.cdf"),
                                  "Output file")(
            "verbosity,v", po::value<int>(&verbosity_level),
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
            return 0;
        }
        if (vm.count("varname")) {
            names.insert(vm["varname"].as<std::string>());
        } else {
            names = ozk::reflectivityVariables();
        }
        if (vm.count("input_file")) {
            input_files = vm["input_file"].as<std::vector<std::string>>();
        }
        if (input_files.empty()) {
            return fail("Cannot nowcast without input files.");
        }
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what());
    } catch (...) {
        return fail("Exception of unknown type!");
    }

    // The input files are read by processes forked from marovel as it
    // starts: it runs its only thread and has read nothing yet. The
    // libraries are started first, once for the readers and the output, and
    // the heap grows (untouched, it holds no page that a reader shares). The
    // first file's reader goes to work at once, while marovel reads its
    // configuration.
    std::unique_ptr<ozk::ReaderHost> readers;
    ozk::startReadingLibraries();
    ozk::prepareEstimateHeap();
    try {
        readers = ozk::ReaderHost::forkFor(input_files.size(), [] { return ozk::serveReadRequest(); });
        ozk::startReadingAhead(*readers, input_files.front(), names, verbosity_level > 1);
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what());
    }
    // The rasters take at least as many bytes as the files hold (doubles,
    // unpacked), the estimate many more: the heap is faulted in for them
    // while the first file is read.
    ozk::faultInEstimateHeap(bytesOf(input_files));

    try {
        ini = ozk::readCorrelatorIni(config_file);
        config = ozk::makeTrecConf(ini);
        correlator.reset(new ozk::Correlator(config.get()));
        if (verbosity_level > 1) {
            ozk::marovel::dbg_report_config(ini.algorithm, ini.section);
        }

        read_netcdf(*readers, input_files, names, rasters);
        readers.reset();
        if (rasters.size() < 2) {
            return fail("Need at least two input rasters to run TREC");
        }
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what());
    } catch (...) {
        return fail("Exception of unknown type!");
    }

    if (verbosity_level > 1) {
        ozk::marovel::dbg_report_files(config_file, output_file, input_files, rasters);
    }

    const std::vector<unsigned int> stamps = ozk::frameStamps(rasters.size(), std::time(nullptr));

    std::vector<Raster> output;
    try {
        correlator->run(boost::uuids::uuid(), rasters, stamps, output);
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what());
    }

    if (verbosity_level > 1) {
        std::cout << "U and V rasters:\n";
        for (const Raster& raster : output) {
            std::cout << raster;
        }
    }

    try {
        write_netcdf(output_file, output, {"U", "V"});
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what());
    } catch (...) {
        return fail("Exception of unknown type!");
    }
    return 0;
}
