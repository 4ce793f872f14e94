// The library's TREC classes: the shared TREC templates compiled for
// Grid::Grid, Trec::TrecConf and the constants below. They check none of
// the preconditions of the calculation and the correlators (the callers
// keep them) and start no thread.
#pragma once

#include "Grid"
#include "PellumoApi.h"
#include "TrecConf.h"

#include <ozk/detail/Trec.h>

namespace Trec {

struct TrecPolicy {
    using Conf = TrecConf;
    static constexpr double pi = 3.14159;
    static constexpr double half_pi = 1.570795;
    static constexpr double three_half_pi = 4.712385;
    static constexpr double two_pi = 6.28318;
    static constexpr bool check_preconditions = false;
    static int threadCount(const Conf&) { return 1; }
    static ozk::detail::parallel::Workers* workers() { return nullptr; }
};

using CrossCorrelator = ozk::detail::BasicCrossCorrelator<Grid::Grid, TrecPolicy>;
using GlobalCrossCorrelator = ozk::detail::BasicGlobalCrossCorrelator<Grid::Grid, TrecPolicy>;
using LocalCrossCorrelator = ozk::detail::BasicLocalCrossCorrelator<Grid::Grid, TrecPolicy>;
using TrecCalculation = ozk::detail::BasicTrecCalculation<Grid::Grid, TrecPolicy>;
using TrecAlgorithm = ozk::detail::BasicTrecAlgorithm<Grid::Grid, TrecPolicy>;

} // namespace Trec

extern template class PELLUMO_API ozk::detail::BasicCrossCorrelator<Grid::Grid, Trec::TrecPolicy>;
extern template class PELLUMO_API ozk::detail::BasicGlobalCrossCorrelator<Grid::Grid, Trec::TrecPolicy>;
extern template class PELLUMO_API ozk::detail::BasicLocalCrossCorrelator<Grid::Grid, Trec::TrecPolicy>;
extern template class PELLUMO_API ozk::detail::BasicTrecCalculation<Grid::Grid, Trec::TrecPolicy>;
extern template class PELLUMO_API ozk::detail::BasicTrecAlgorithm<Grid::Grid, Trec::TrecPolicy>;
