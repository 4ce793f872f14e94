// Size check shared by the library's entry points.
#pragma once

#include "Grid"

#include <initializer_list>

namespace Grid {
namespace detail {

// True when every grid exists and all have the sizes of the first.
inline bool sameSizes(std::initializer_list<const Grid<double>*> grids)
{
    const Grid<double>* first = *grids.begin();
    for (const Grid<double>* g : grids)
        if (g == nullptr || g->sizeX() != first->sizeX() || g->sizeY() != first->sizeY())
            return false;
    return true;
}

} // namespace detail
} // namespace Grid
