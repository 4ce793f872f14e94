/*
 * Prints marovel's debug reports as plain text on standard output. Nothing here checks the
 * verbosity; the callers do that before each call. The file report prints its rasters through the
 * same stream operator that later shows U and V.
 */
#include "marovel_reports.h"

#include <ozk/escaped_text.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace ozk {
namespace marovel {

std::ostream& operator<<(std::ostream& out, const Raster& raster)
{
    const std::size_t dims_count = raster.num_dimensions();
    // Checked before shape()[1] is read. The abort is no exception, so the callers' try blocks
    // cannot turn it into an exit status.
    if (dims_count != 2) {
        std::fprintf(stderr, "marovel: assertion failed: dims_count == 2\n");
        std::abort();
    }
    const std::size_t rows = raster.shape()[0];
    const std::size_t columns = raster.shape()[1];
    out << "Raster " << rows << "x" << columns << "\n";
    // Thins large rasters, with the row step used for columns too: 1024 rows give step 12 and 86
    // printed rows, while 159 still give step 1. The step never falls to 0, which would loop
    // forever.
    const std::size_t step = rows <= 80 ? 1 : rows / 80;
    for (std::size_t r = 0; r < rows; r += step) {
        for (std::size_t c = 0; c < columns; c += step) {
            out << raster[r][c] << " ";
        }
        out << "\n";
    }
    return out;
}

void dbg_report_config(std::string algorithm, boost::property_tree::ptree section)
{
    std::cout << "The Correlator is " << algorithm << "\n";
    for (const auto& child : section) {
        std::cout << child.first << " = " << child.second.data() << "\n";
    }
}

void dbg_report_files(const std::string& config, const std::string& output,
                      const std::vector<std::string>& inputs, const std::vector<Raster>& rasters)
{
    std::cout << "Configuration file was set to " << config << "\n";
    std::cout << "Output file was set to " << output << "\n";
    std::cout << "Input files are: " << inputs << "\n";
    for (const Raster& raster : rasters) {
        std::cout << raster;
    }
}

void dbg_report_var(const std::string& name, int type, int dims, int attr_count)
{
    static const char* const type_names[] = {"BYTE", "CHAR", "SHORT", "INT", "FLOAT", "DOUBLE"};
    // NetCDF type codes start at 1, hence the shift; a code beyond 6 (DOUBLE) prints an empty type
    // name.
    const char* type_name = (type >= 1 && type <= 6) ? type_names[type - 1] : "";
    std::cout << "    Variable: " << escapeText(name, kMaxEscapedName) << "\n";
    std::cout << "        type=" << type_name << "; dims=" << dims << "; attr_count=" << attr_count << "\n";
}

void dbg_report_dim(const std::string& name, int dimid, std::size_t length)
{
    std::cout << "             " << escapeText(name, kMaxEscapedName) << "(" << dimid << "): " << length
              << "\n";
}

} // namespace marovel
} // namespace ozk
