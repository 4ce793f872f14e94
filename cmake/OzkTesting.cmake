# Test helpers shared by every subsystem.
#
#   ozk_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...])
#
# Builds a GoogleTest executable and registers its cases with CTest.
# Tests labelled "asan" are also built and run by the sanitizer build
# (target ozk_asan_tests); tests labelled "fuzz" belong to the fuzz build.
include(CTest)
include(GoogleTest)
add_custom_target(ozk_asan_tests)
add_custom_target(ozk_fuzzers)

function(ozk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${labels}")
  if("asan" IN_LIST labels)
    add_dependencies(ozk_asan_tests ${name})
  endif()
endfunction()
