# marovel: motion field from NetCDF files on the command line.
# Shares the NetCDF raster reader and writer (ozk_netcdf_raster) with the
# service's request processing (nowcast/brisca/processing.cmake).
set(MAROVEL_DIR ${CMAKE_CURRENT_LIST_DIR}/marovel)

add_executable(marovel ${MAROVEL_DIR}/marovel.cpp ${MAROVEL_DIR}/marovel_reports.cpp)
target_link_libraries(marovel PRIVATE tarrow ozk_netcdf_raster Boost::program_options Boost::boost)

ozk_add_gtest(marovel_tests
    SOURCES ${MAROVEL_DIR}/tests/marovel_test.cpp ${MAROVEL_DIR}/tests/marovel_run.cpp
    LIBS processing_test_support
    LABEL asan)
target_compile_definitions(marovel_tests PRIVATE MAROVEL_BINARY="$<TARGET_FILE:marovel>")
add_dependencies(marovel_tests marovel)
# The README's run: marovel on a sequence written by radar_sample.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../sample/CMakeLists.txt)
  target_compile_definitions(marovel_tests PRIVATE RADAR_SAMPLE_BINARY="$<TARGET_FILE:radar_sample>")
  add_dependencies(marovel_tests radar_sample)
endif()
