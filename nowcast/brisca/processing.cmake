# Request processing of the motion-field service.
#
#   ozk_netcdf_raster   NetCDF raster reader and writer  <ozk/netcdf_raster.h>
#                       (also linked by marovel)
#   brisca_processing   ozk::NowcastProcessing   <ozk/nowcast_processing.h>
#                       ozk::UrlPathParams       <ozk/url_path_params.h>
#                       ozk::JournalLogger       <ozk/journal_logger.h>
set(PROCESSING_DIR ${CMAKE_CURRENT_LIST_DIR}/processing)
set(PROCESSING_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/tests)

add_library(ozk_netcdf_raster STATIC ${PROCESSING_DIR}/src/netcdf_raster.cpp
    ${PROCESSING_DIR}/src/classic_extent.cpp)
target_include_directories(ozk_netcdf_raster PUBLIC ${PROCESSING_DIR}/include)
target_link_libraries(ozk_netcdf_raster PUBLIC Boost::boost PRIVATE PkgConfig::NETCDF Threads::Threads)

add_library(brisca_processing STATIC
    ${PROCESSING_DIR}/src/journal_logger.cpp
    ${PROCESSING_DIR}/src/url_path_params.cpp
    ${PROCESSING_DIR}/src/tmp_file_stamp.cpp
    ${PROCESSING_DIR}/src/nowcast_processing.cpp)
target_include_directories(brisca_processing PUBLIC ${PROCESSING_DIR}/include)
target_link_libraries(brisca_processing PUBLIC Boost::boost tarrow ozk_netcdf_raster
                      PRIVATE PkgConfig::NETCDF Threads::Threads)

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
    LIBS brisca_processing processing_test_support)
