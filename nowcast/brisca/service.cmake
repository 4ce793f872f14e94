# brisca: the HTTP service around the request processing, and its tests.
# Needs brisca_processing (ozk::NowcastProcessing and ozk::JournalLogger).
if(NOT TARGET brisca_processing)
  return()
endif()

set(BRISCA_SERVICE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(brisca ${BRISCA_SERVICE_DIR}/service/brisca_main.cpp)
target_link_libraries(brisca PRIVATE ozk::httpio brisca_processing Boost::program_options)
set_target_properties(brisca PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BRISCA_RUNTIME_DIR})
add_dependencies(brisca brisca_reader)

# Test helpers: child processes, raw sockets, NetCDF request bodies.
add_library(service_test_support STATIC ${BRISCA_SERVICE_DIR}/tests/service_test_support.cpp)
target_include_directories(service_test_support PUBLIC ${BRISCA_SERVICE_DIR}/tests)
target_link_libraries(service_test_support PUBLIC Boost::boost processing_test_support PkgConfig::NETCDF)

# The HTTP layer with test handlers, run by the layer's tests.
add_executable(service_test_server ${BRISCA_SERVICE_DIR}/tests/service_test_server.cpp)
target_link_libraries(service_test_server PRIVATE ozk::httpio brisca_processing)

ozk_add_gtest(service_http_layer_test
  SOURCES ${BRISCA_SERVICE_DIR}/tests/service_http_layer_test.cpp
  LIBS ozk::httpio service_test_support
  LABEL asan)
target_compile_definitions(service_http_layer_test PRIVATE
  TEST_SERVER_EXE="$<TARGET_FILE:service_test_server>")
add_dependencies(service_http_layer_test service_test_server)

ozk_add_gtest(service_brisca_test
  SOURCES ${BRISCA_SERVICE_DIR}/tests/service_brisca_test.cpp
  LIBS service_test_support)
target_compile_definitions(service_brisca_test PRIVATE
  BRISCA_EXE="$<TARGET_FILE:brisca>" BRISCA_PROPERTIES_DIR="${BRISCA_SERVICE_DIR}")
add_dependencies(service_brisca_test brisca)

ozk_add_gtest(service_reader_test
  SOURCES ${BRISCA_SERVICE_DIR}/tests/service_reader_test.cpp
  LIBS service_test_support brisca_processing
  LABEL asan)
target_compile_definitions(service_reader_test PRIVATE BRISCA_EXE="$<TARGET_FILE:brisca>"
  BRISCA_PROPERTIES_DIR="${BRISCA_SERVICE_DIR}" READER_DOUBLE_EXE="$<TARGET_FILE:service_reader_double>")
add_dependencies(service_reader_test brisca service_reader_double)

ozk_add_gtest(service_load_test
  SOURCES ${BRISCA_SERVICE_DIR}/tests/service_load_test.cpp
  LIBS service_test_support
  LABEL asan)
target_compile_definitions(service_load_test PRIVATE
  BRISCA_EXE="$<TARGET_FILE:brisca>" BRISCA_PROPERTIES_DIR="${BRISCA_SERVICE_DIR}")
add_dependencies(service_load_test brisca)

# Fuzzing the request parse and dispatch (clang build with OZK_FUZZ).
if(OZK_FUZZ)
  set(service_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  add_executable(service_request_fuzz ${BRISCA_SERVICE_DIR}/fuzz/service_request_fuzz.cpp)
  target_link_libraries(service_request_fuzz PRIVATE ozk::httpio brisca_processing)
  target_compile_options(service_request_fuzz PRIVATE ${service_fuzz_flags})
  target_link_options(service_request_fuzz PRIVATE ${service_fuzz_flags})
  add_executable(service_request_seeds ${BRISCA_SERVICE_DIR}/fuzz/service_request_seeds.cpp)
  add_dependencies(ozk_fuzzers service_request_fuzz service_request_seeds)

  set(service_seeds ${CMAKE_CURRENT_BINARY_DIR}/service_request_fuzz_seeds)
  set(service_corpus ${CMAKE_CURRENT_BINARY_DIR}/service_request_fuzz_corpus)
  add_test(NAME service_request_fuzz.dirs COMMAND ${CMAKE_COMMAND} -E make_directory ${service_seeds} ${service_corpus})
  add_test(NAME service_request_fuzz.write_seeds COMMAND service_request_seeds ${service_seeds})
  add_test(NAME service_request_fuzz.run
    COMMAND service_request_fuzz -runs=20000 -max_len=4096 ${service_corpus} ${service_seeds})
  set_tests_properties(service_request_fuzz.dirs PROPERTIES
    LABELS fuzz FIXTURES_SETUP service_request_dirs)
  set_tests_properties(service_request_fuzz.write_seeds PROPERTIES
    LABELS fuzz FIXTURES_REQUIRED service_request_dirs FIXTURES_SETUP service_request_seed_files)
  set_tests_properties(service_request_fuzz.run PROPERTIES
    LABELS fuzz FIXTURES_REQUIRED service_request_seed_files)
endif()
