// Fuzzes the walk over the header of a classic-format NetCDF file: any bytes
// must end in a result or in the thrown status, never in a crash.
#include "classic_extent.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        ozk::detail::checkClassicExtent(reinterpret_cast<const char*>(data), size);
    } catch (int) { }
    return 0;
}
