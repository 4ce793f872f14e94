# libtarrow: TREC motion estimation.
#
# Public headers (target include directory nowcast/nowcast-lib/include):
#   #include <ozk/TrecConf.h>     ozk::CorrelationConfig, ozk::TrecConf, ozk::DartsConf
#   #include <ozk/Correlator.h>   ozk::Correlator (inline constructor, run)
#   #include <ozk/Grid.h>         ozk::Grid<T>
#   #include <ozk/TrecAlgorithm.h>, <ozk/TrecCalculation.h>, <ozk/CrossCorrelator.h>
# The TREC algorithm itself is a set of templates under include/ozk/detail/
# (see ozk/detail/Trec.h); libtarrow compiles them for ozk::Grid.
#
# Targets: tarrow (shared library), tarrow_tests, tarrow_bench.

# The local search and the spatial decay with AVX2 kernels
# (ozk/detail/VectorSearch.h, VectorDecay.h): linked by
# every library that instantiates the TREC templates. Only its kernels are
# compiled for AVX2 (function attributes), and run only where the CPU has it;
# no floating-point contraction where doubles are summed.
add_library(tarrow_vector STATIC ${CMAKE_CURRENT_LIST_DIR}/src/VectorSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/VectorDecay.cpp)
target_include_directories(tarrow_vector PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_compile_options(tarrow_vector PRIVATE -ffp-contract=off)
target_link_libraries(tarrow_vector PUBLIC Threads::Threads)

add_library(tarrow SHARED
  ${CMAKE_CURRENT_LIST_DIR}/src/TrecConf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/TrecInstances.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Correlator.cpp)
target_include_directories(tarrow PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(tarrow PUBLIC Boost::boost PRIVATE Threads::Threads tarrow_vector)

# Header-only view of the TREC templates, for libraries that instantiate
# them on their own grid.
add_library(tarrow_templates INTERFACE)
target_include_directories(tarrow_templates INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(tarrow_templates INTERFACE Boost::boost Threads::Threads tarrow_vector)

set(TARROW_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/tests)
ozk_add_gtest(tarrow_tests
  SOURCES
    ${TARROW_TEST_DIR}/GridTest.cpp
    ${TARROW_TEST_DIR}/TrecConfTest.cpp
    ${TARROW_TEST_DIR}/CrossCorrelatorTest.cpp
    ${TARROW_TEST_DIR}/TrecCalculationTest.cpp
    ${TARROW_TEST_DIR}/TrecAlgorithmTest.cpp
    ${TARROW_TEST_DIR}/CorrelatorTest.cpp
    ${TARROW_TEST_DIR}/FastPathTest.cpp
    ${TARROW_TEST_DIR}/VectorSearchTest.cpp
    ${TARROW_TEST_DIR}/ParallelTest.cpp
  LIBS tarrow
  LABEL asan)
# ozk_sample (nowcast/sample) is defined later in the tree; linked by name.
if(OZK_BENCHMARKS AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../sample/CMakeLists.txt
   AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/bench/tarrow_bench.cpp)
  add_executable(tarrow_bench ${CMAKE_CURRENT_LIST_DIR}/bench/tarrow_bench.cpp)
  target_link_libraries(tarrow_bench PRIVATE tarrow ozk_sample benchmark::benchmark)
endif()
