#pragma once
// The classic NetCDF formats (CDF-1, CDF-2, CDF-5) read past the end of a
// truncated file as zeros without an error. This walks the file's header
// and tells how many bytes its variables need.

#include <istream>
#include <string>

namespace ozk {
namespace detail {

// Walks the header of the file read from `in`. Throws (as int) NC_ENOTNC for
// a wrong magic number, version or type, and NC_ETRUNC when the file is
// shorter than its header or its variables need. Allocates only for what
// the file holds, never for the counts it declares.
void checkClassicExtent(std::istream& in);

// The same for the file at `path` when it begins with "CDF"; any other file
// (missing, unreadable, NetCDF-4) is left to the library.
void checkClassicHeader(const std::string& path);

} // namespace detail
} // namespace ozk
