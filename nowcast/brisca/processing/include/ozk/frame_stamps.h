#pragma once
// Time stamps of a raster sequence for the motion estimation.
//
//   #include <ozk/frame_stamps.h>        (target ozk_netcdf_raster)

#include <cstddef>
#include <ctime>
#include <vector>

namespace ozk {

// One stamp per raster: the newest (last) carries `newest`, each earlier
// one 900 seconds less.
inline std::vector<unsigned int> frameStamps(std::size_t count, std::time_t newest)
{
    std::vector<unsigned int> stamps(count);
    for (std::size_t i = count; i-- > 0;) {
        stamps[i] = static_cast<unsigned int>(newest);
        newest -= 900;
    }
    return stamps;
}

} // namespace ozk
