#pragma once
// The classic NetCDF formats (CDF-1, CDF-2, CDF-5) read past the end of a
// truncated file as zeros without an error. This walks the file's header
// and tells how many bytes its variables need.

#include <istream>
#include <string>

namespace ozk {
namespace detail {

// Throws NC_ETRUNC (as int) when the classic-format file at `path` is
// shorter than its variables need, or its header cannot be walked.
void checkClassicExtent(const std::string& path);
// The same for the bytes of a file read from `in`.
void checkClassicExtent(std::istream& in);

} // namespace detail
} // namespace ozk
