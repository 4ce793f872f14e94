#pragma once
// What marovel prints on standard output when asked to be verbose.

#include <ozk/netcdf_raster.h>

#include <boost/property_tree/ptree.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace ozk {
namespace marovel {

using Raster = ozk::Raster;

// "Raster <rows>x<columns>", then the values row by row; rasters of more
// than 80 rows are sampled every rows/80-th row and column.
std::ostream& operator<<(std::ostream& out, const Raster& raster);

// Every element followed by one blank.
template <typename T>
std::ostream& operator<<(std::ostream& out, const std::vector<T>& values)
{
    for (const T& value : values) {
        out << value << " ";
    }
    return out;
}

void dbg_report_config(std::string algorithm, boost::property_tree::ptree section);
void dbg_report_files(const std::string& config, const std::string& output,
                      const std::vector<std::string>& inputs, const std::vector<Raster>& rasters);
// The names come from the input file: they are printed escaped (<ozk/escaped_text.h>).
void dbg_report_var(const std::string& name, int type, int dims, int attr_count);
void dbg_report_dim(const std::string& name, int dimid, std::size_t length);

} // namespace marovel
} // namespace ozk
