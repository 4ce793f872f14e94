#pragma once
// The classic NetCDF formats (CDF-1, CDF-2, CDF-5) read past the end of a
// truncated file as zeros without an error. This walks the file's header
// and tells how many bytes its variables need.

#include <cstddef>

namespace ozk {
namespace detail {

// Walks the header of the file whose `size` bytes are at `data`. Throws (as
// int) NC_ENOTNC for a wrong magic number, version or type, and NC_ETRUNC
// when the file is shorter than its header or its variables need. Allocates
// only for what the file holds, never for the counts it declares. True when
// the file streams its records: their count is not in the header, but
// follows from the file's size.
bool checkClassicExtent(const char* data, std::size_t size);

// The same for a file that begins with "CDF"; any other file (NetCDF-4,
// empty) is left to the library. True when the file is classic and every
// byte its header declares lies in it, with its record count in the header:
// the library may then be shown zeros past its end, which it reads while it
// parses the header of a file that ends soon after (reading a file, it got
// zeros there; reading memory, it fails without them).
bool checkClassicHeader(const char* data, std::size_t size);

} // namespace detail
} // namespace ozk
