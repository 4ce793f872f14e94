# Request processing of the motion-field service.
#
#   ozk_netcdf_raster   NetCDF raster reader and writer  <ozk/netcdf_raster.h>
#                       (also linked by marovel)
#   brisca_processing   ozk::NowcastProcessing   <ozk/nowcast_processing.h>
#                       ozk::UrlPathParams       <ozk/url_path_params.h>
#                       ozk::JournalLogger       <ozk/journal_logger.h>
#                       reading in a separate process  <ozk/raster_reader_process.h>
#   brisca_reader       the program that reads uploads for brisca; built into
#                       BRISCA_RUNTIME_DIR, beside brisca and the tests that
#                       start it
set(PROCESSING_DIR ${CMAKE_CURRENT_LIST_DIR}/processing)
set(PROCESSING_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/tests)
set(BRISCA_RUNTIME_DIR ${CMAKE_BINARY_DIR}/nowcast/brisca)

# HDF5 directly, for the per-thread setting of its error printing.
if(NOT TARGET PkgConfig::HDF5)
  pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
endif()

add_library(ozk_netcdf_raster STATIC ${PROCESSING_DIR}/src/netcdf_raster.cpp
    ${PROCESSING_DIR}/src/classic_extent.cpp)
target_include_directories(ozk_netcdf_raster PUBLIC ${PROCESSING_DIR}/include)
target_link_libraries(ozk_netcdf_raster PUBLIC Boost::boost PRIVATE PkgConfig::NETCDF PkgConfig::HDF5
                      Threads::Threads)

add_library(brisca_processing STATIC
    ${PROCESSING_DIR}/src/journal_logger.cpp
    ${PROCESSING_DIR}/src/url_path_params.cpp
    ${PROCESSING_DIR}/src/tmp_file_stamp.cpp
    ${PROCESSING_DIR}/src/cell_admission.cpp
    ${PROCESSING_DIR}/src/raster_frames.cpp
    ${PROCESSING_DIR}/src/spawned_process.cpp
    ${PROCESSING_DIR}/src/raster_reader_process.cpp
    ${PROCESSING_DIR}/src/nowcast_processing.cpp)
target_include_directories(brisca_processing PUBLIC ${PROCESSING_DIR}/include)
target_link_libraries(brisca_processing PUBLIC Boost::boost tarrow ozk_netcdf_raster
                      PRIVATE PkgConfig::NETCDF Threads::Threads)

add_executable(brisca_reader ${CMAKE_CURRENT_LIST_DIR}/service/brisca_reader_main.cpp)
target_link_libraries(brisca_reader PRIVATE brisca_processing)
set_target_properties(brisca_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BRISCA_RUNTIME_DIR})

# Test support shared by the processing and marovel tests: NetCDF fixtures
# written through the library, scratch directories, output capture.
add_library(processing_test_support STATIC ${PROCESSING_TESTS_DIR}/processing_netcdf_fixture.cpp)
target_include_directories(processing_test_support PUBLIC ${PROCESSING_TESTS_DIR})
target_link_libraries(processing_test_support PUBLIC ozk_netcdf_raster PkgConfig::NETCDF)

ozk_add_gtest(processing_netcdf_raster_tests
    SOURCES ${PROCESSING_TESTS_DIR}/processing_netcdf_raster_test.cpp
    LIBS processing_test_support
    LABEL asan)
ozk_add_gtest(processing_request_tests
    SOURCES ${PROCESSING_TESTS_DIR}/processing_journal_logger_test.cpp ${PROCESSING_TESTS_DIR}/processing_url_path_params_test.cpp
    LIBS brisca_processing processing_test_support)
ozk_add_gtest(processing_nowcast_tests
    SOURCES ${PROCESSING_TESTS_DIR}/processing_nowcast_test.cpp
    LIBS brisca_processing processing_test_support
    LABEL asan)
set_target_properties(processing_nowcast_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BRISCA_RUNTIME_DIR})
add_dependencies(processing_nowcast_tests brisca_reader)

# A stand-in for brisca_reader that misbehaves on request.
add_executable(service_reader_double ${PROCESSING_TESTS_DIR}/service_reader_double.cpp)
target_link_libraries(service_reader_double PRIVATE brisca_processing)
target_compile_definitions(service_reader_double PRIVATE BRISCA_READER_EXE="$<TARGET_FILE:brisca_reader>")

ozk_add_gtest(processing_reader_process_tests
    SOURCES ${PROCESSING_TESTS_DIR}/processing_reader_process_test.cpp
    LIBS brisca_processing processing_test_support
    LABEL asan)
target_compile_definitions(processing_reader_process_tests PRIVATE
    READER_EXE="$<TARGET_FILE:brisca_reader>" READER_DOUBLE_EXE="$<TARGET_FILE:service_reader_double>")
add_dependencies(processing_reader_process_tests brisca_reader service_reader_double)

# Fuzzing the classic-header walk of the reader (clang build with OZK_FUZZ).
if(OZK_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  add_executable(processing_classic_extent_fuzz
      ${PROCESSING_DIR}/fuzz/classic_extent_fuzz.cpp ${PROCESSING_DIR}/src/classic_extent.cpp)
  target_include_directories(processing_classic_extent_fuzz PRIVATE ${PROCESSING_DIR}/src)
  target_link_libraries(processing_classic_extent_fuzz PRIVATE PkgConfig::NETCDF)
  target_compile_options(processing_classic_extent_fuzz PRIVATE ${fuzz_flags})
  target_link_options(processing_classic_extent_fuzz PRIVATE ${fuzz_flags})

  add_executable(processing_classic_extent_seeds ${PROCESSING_DIR}/fuzz/classic_extent_seeds.cpp)
  target_link_libraries(processing_classic_extent_seeds PRIVATE processing_test_support)
  add_dependencies(ozk_fuzzers processing_classic_extent_fuzz processing_classic_extent_seeds)

  set(seeds ${CMAKE_CURRENT_BINARY_DIR}/classic_extent_seeds)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/classic_extent_corpus)
  add_test(NAME processing_classic_extent_fuzz.dirs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds} ${corpus})
  add_test(NAME processing_classic_extent_fuzz.write_seeds
    COMMAND processing_classic_extent_seeds ${seeds})
  add_test(NAME processing_classic_extent_fuzz.run
    COMMAND processing_classic_extent_fuzz -runs=20000 -max_len=4096 ${corpus} ${seeds})
  set_tests_properties(processing_classic_extent_fuzz.dirs PROPERTIES
    LABELS fuzz FIXTURES_SETUP classic_extent_dirs)
  set_tests_properties(processing_classic_extent_fuzz.write_seeds PROPERTIES
    LABELS fuzz FIXTURES_REQUIRED classic_extent_dirs FIXTURES_SETUP classic_extent_seed_files)
  set_tests_properties(processing_classic_extent_fuzz.run PROPERTIES
    LABELS fuzz FIXTURES_REQUIRED classic_extent_seed_files)
endif()
