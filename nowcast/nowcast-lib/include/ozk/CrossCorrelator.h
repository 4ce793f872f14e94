/*
 * Binds the correlator templates to Grid and TarrowPolicy, giving callers concrete types.
 */
#pragma once
// Global and local cross-correlators of libtarrow.

#include <ozk/Grid.h>
#include <ozk/TarrowPolicy.h>
#include <ozk/detail/CrossCorrelation.h>

namespace ozk {

using CrossCorrelator = detail::BasicCrossCorrelator<Grid, TarrowPolicy>;
using GlobalCrossCorrelator = detail::BasicGlobalCrossCorrelator<Grid, TarrowPolicy>;
using LocalCrossCorrelator = detail::BasicLocalCrossCorrelator<Grid, TarrowPolicy>;

} // namespace ozk

// Including files rely on explicit instantiations compiled once elsewhere; without those
// definitions, uses of the non-inlined members would fail to link.
extern template class ozk::detail::BasicCrossCorrelator<ozk::Grid, ozk::TarrowPolicy>;
extern template class ozk::detail::BasicGlobalCrossCorrelator<ozk::Grid, ozk::TarrowPolicy>;
extern template class ozk::detail::BasicLocalCrossCorrelator<ozk::Grid, ozk::TarrowPolicy>;
