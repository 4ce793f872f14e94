// The TREC templates compiled once, for libtarrow's grid and policy.

#include <ozk/TrecAlgorithm.h>

template class ozk::detail::BasicCrossCorrelator<ozk::Grid, ozk::TarrowPolicy>;
template class ozk::detail::BasicGlobalCrossCorrelator<ozk::Grid, ozk::TarrowPolicy>;
template class ozk::detail::BasicLocalCrossCorrelator<ozk::Grid, ozk::TarrowPolicy>;
template class ozk::detail::BasicTrecCalculation<ozk::Grid, ozk::TarrowPolicy>;
template class ozk::detail::BasicTrecAlgorithm<ozk::Grid, ozk::TarrowPolicy>;
