#pragma once
// One TREC estimate on scaled rasters (libtarrow).

#include <ozk/CrossCorrelator.h>
#include <ozk/Grid.h>
#include <ozk/TarrowPolicy.h>
#include <ozk/detail/TrecCalculation.h>

namespace ozk {

using SearchPath = detail::SearchPath;
using TrecCalculation = detail::BasicTrecCalculation<Grid, TarrowPolicy>;

} // namespace ozk

extern template class ozk::detail::BasicTrecCalculation<ozk::Grid, ozk::TarrowPolicy>;
