#pragma once
// TREC motion estimation as templates, shared by every library that carries
// the TREC classes on its own grid type.
//
// Templates (all in namespace ozk::detail, parameters <GridT, Policy>):
//   BasicCrossCorrelator, BasicGlobalCrossCorrelator,
//   BasicLocalCrossCorrelator        <ozk/detail/CrossCorrelation.h>
//   BasicTrecCalculation             <ozk/detail/TrecCalculation.h>
//                                    (smoothing in MotionFieldSmoothing.h)
//   BasicTrecAlgorithm               <ozk/detail/TrecAlgorithm.h>
//
// GridT is a class template `template <typename T> class GridT` instantiated
// for double, int and bool, with: GridT(int x, int y); copy constructor;
// sizeX(), sizeY(), size(); getGrid() (pointer to the x-fastest elements,
// const and non-const); get(index), set(index, value), get(cx, cy),
// set(cx, cy, value).
//
// Policy is a struct with:
//   using Conf = ...;                        configuration type; it has the
//                                            nineteen public TREC members
//                                            (m_input_precision ...
//                                            m_temporal_smoothing_change_weight;
//                                            declared with their defaults by
//                                            <ozk/detail/TrecParameters.h>)
//                                            and is copyable
//   static constexpr double pi, half_pi, three_half_pi, two_pi;
//                                            constants of the direction
//                                            functions and filters
//   static constexpr bool check_preconditions;
//                                            whether the calculation and the
//                                            correlators check their
//                                            preconditions (ending the
//                                            process when one fails)
//   static int threadCount(const Conf&);     threads of the searches and the
//                                            spatial decay, at most, the
//                                            caller's included (0: all the
//                                            workers give, 1: the caller's
//                                            thread only)
//   static parallel::Workers* workers();     the worker threads those calls
//                                            share (<ozk/detail/Parallel.h>);
//                                            asked for only when
//                                            threadCount is not 1; null:
//                                            none
//
// A library instantiates the templates for its grid and policy and gives
// them its own names, for example:
//
//   namespace Trec {
//   struct Policy { using Conf = Trec::TrecConf; ... };
//   using TrecCalculation = ozk::detail::BasicTrecCalculation<Grid::Grid, Policy>;
//   using TrecAlgorithm = ozk::detail::BasicTrecAlgorithm<Grid::Grid, Policy>;
//   using CrossCorrelator = ozk::detail::BasicCrossCorrelator<Grid::Grid, Policy>;
//   using GlobalCrossCorrelator = ozk::detail::BasicGlobalCrossCorrelator<Grid::Grid, Policy>;
//   using LocalCrossCorrelator = ozk::detail::BasicLocalCrossCorrelator<Grid::Grid, Policy>;
//   }
//
// and, to compile them once, declares them `extern template class ...;` in
// its header and defines `template class ...;` in one source file (as
// libtarrow does in src/TrecInstances.cpp). It links the target
// tarrow_templates, which brings the headers under nowcast/nowcast-lib/include
// and the AVX2 kernels (tarrow_vector, a static library); no libtarrow symbol
// is used.
//
// The calculation searches the global and the local vectors on the fast
// path (<ozk/detail/FastSearch.h>), with the AVX2 kernels where the CPU has
// them and the values allow them (<ozk/detail/VectorSearch.h>,
// VectorDecay.h), by default; BasicTrecCalculation::setSearchPath switches
// to the fast path alone (SearchPath::Fast) or to the straightforward
// correlators (SearchPath::Reference). All give the same results to the
// last bit.

#include <ozk/detail/CrossCorrelation.h>
#include <ozk/detail/TrecAlgorithm.h>
#include <ozk/detail/TrecCalculation.h>
