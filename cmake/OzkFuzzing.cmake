# libFuzzer targets of the fuzz build (OZK_FUZZ, clang).
#
#   ozk_add_fuzzer(NAME SOURCES... [LIBS libs...]
#                  SEEDER target [SEEDER_SOURCES sources... SEEDER_LIBS libs...]
#                  [SEEDER_ARGS args...] [TEST_PREFIX prefix] [RUNS n] [RUN_ARGS args...])
#
# Builds the fuzzer NAME from SOURCES linked with the library targets LIBS
# (the fuzz build compiles every target with coverage); only NAME links
# libFuzzer itself. With SEEDER_SOURCES the program SEEDER is built here,
# otherwise it names an existing target. Three tests with label fuzz run in
# this order (fixtures):
#   <prefix>.dirs         fresh, empty seed and corpus directories
#   <prefix>.write_seeds  SEEDER [SEEDER_ARGS] <seeds>
#   <prefix>.run          NAME -runs=<RUNS, 20000> -max_len=4096 [RUN_ARGS] <corpus> <seeds>
# TEST_PREFIX defaults to NAME. Both programs join the target ozk_fuzzers.
add_custom_target(ozk_fuzzers)
set(OZK_FRESH_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/FreshDirectories.cmake)

function(ozk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDER;TEST_PREFIX;RUNS"
                        "SOURCES;LIBS;SEEDER_SOURCES;SEEDER_LIBS;SEEDER_ARGS;RUN_ARGS" ${ARGN})
  if(NOT ARG_SEEDER)
    message(FATAL_ERROR "ozk_add_fuzzer(${name}): SEEDER is required")
  endif()
  set(prefix ${name})
  if(ARG_TEST_PREFIX)
    set(prefix ${ARG_TEST_PREFIX})
  endif()
  set(runs 20000)
  if(ARG_RUNS)
    set(runs ${ARG_RUNS})
  endif()

  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(ARG_SEEDER_SOURCES)
    add_executable(${ARG_SEEDER} ${ARG_SEEDER_SOURCES})
    target_link_libraries(${ARG_SEEDER} PRIVATE ${ARG_SEEDER_LIBS})
  endif()
  add_dependencies(ozk_fuzzers ${name} ${ARG_SEEDER})

  set(seeds ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_seeds)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_corpus)
  # Every run starts from the generated seeds alone.
  add_test(NAME ${prefix}.dirs
    COMMAND ${CMAKE_COMMAND} "-DDIRS=${seeds};${corpus}" -P ${OZK_FRESH_DIRECTORIES})
  add_test(NAME ${prefix}.write_seeds COMMAND ${ARG_SEEDER} ${ARG_SEEDER_ARGS} ${seeds})
  add_test(NAME ${prefix}.run
    COMMAND ${name} -runs=${runs} -max_len=4096 ${ARG_RUN_ARGS} ${corpus} ${seeds})
  set_tests_properties(${prefix}.dirs PROPERTIES LABELS fuzz FIXTURES_SETUP ${prefix}_dirs)
  set_tests_properties(${prefix}.write_seeds PROPERTIES LABELS fuzz
    FIXTURES_REQUIRED ${prefix}_dirs FIXTURES_SETUP ${prefix}_seed_files)
  set_tests_properties(${prefix}.run PROPERTIES LABELS fuzz FIXTURES_REQUIRED ${prefix}_seed_files)
endfunction()
