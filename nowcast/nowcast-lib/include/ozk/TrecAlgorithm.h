#pragma once
// Validated, runnable TREC estimate (libtarrow).

#include <ozk/TrecCalculation.h>
#include <ozk/detail/TrecAlgorithm.h>

namespace ozk {

using TrecAlgorithm = detail::BasicTrecAlgorithm<Grid, TarrowPolicy>;

} // namespace ozk

extern template class ozk::detail::BasicTrecAlgorithm<ozk::Grid, ozk::TarrowPolicy>;
