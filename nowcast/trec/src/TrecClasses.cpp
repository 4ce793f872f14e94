// Compiles the TREC templates once for the library's grid and policy; the
// declarations in TrecClasses.h give them default visibility.
#include "TrecClasses.h"

template class ozk::detail::BasicCrossCorrelator<Grid::Grid, Trec::TrecPolicy>;
template class ozk::detail::BasicGlobalCrossCorrelator<Grid::Grid, Trec::TrecPolicy>;
template class ozk::detail::BasicLocalCrossCorrelator<Grid::Grid, Trec::TrecPolicy>;
template class ozk::detail::BasicTrecCalculation<Grid::Grid, Trec::TrecPolicy>;
template class ozk::detail::BasicTrecAlgorithm<Grid::Grid, Trec::TrecPolicy>;
