#pragma once
// The variables the motion-field programs read from their NetCDF input
// unless told otherwise.
//
//   #include <ozk/raster_variables.h>    (target ozk_netcdf_raster)

#include <set>
#include <string>

namespace ozk {

inline const std::set<std::string>& reflectivityVariables()
{
    static const std::set<std::string> names = {"reflectivity", "CompositeReflectivity"};
    return names;
}

} // namespace ozk
