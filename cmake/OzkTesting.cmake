# Test helpers shared by every subsystem.
#
#   ozk_add_gtest(NAME SOURCES... [LIBS libs...] [LABEL label] [LOCK resource])
#
# Builds a GoogleTest executable and registers its cases with CTest as
# NAME.Suite.Case. LABEL is "unit" by default; tests labelled "asan" run in
# the main build and again in the sanitizer build (target ozk_asan_tests);
# tests labelled "fuzz" belong to the fuzz build (cmake/OzkFuzzing.cmake).
# Cases of executables naming the same LOCK never run at the same time.
include(CTest)
include(GoogleTest)
add_custom_target(ozk_asan_tests)

function(ozk_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(label ${ARG_LABEL})
  if(NOT label)
    set(label unit)
  endif()
  set(properties LABELS ${label})
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 120
                       PROPERTIES ${properties})
  if(label STREQUAL "asan")
    add_dependencies(ozk_asan_tests ${name})
  endif()
endfunction()
