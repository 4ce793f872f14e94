# Fuzzing dravik's reading of a payload list (clang build with OZK_FUZZ).
if(OZK_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  add_library(dravik_fuzz_core OBJECT
    ${CMAKE_CURRENT_SOURCE_DIR}/src/data_buffer_dump.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/lz4_block.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/payload_list_dump.cpp)
  target_include_directories(dravik_fuzz_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(dravik_fuzz_core PUBLIC ozk_schema_all PkgConfig::LZ4)
  target_compile_options(dravik_fuzz_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)

  add_executable(dravik_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dravik_fuzz.cpp)
  target_link_libraries(dravik_fuzz PRIVATE dravik_fuzz_core ozk_schema_all)
  target_compile_options(dravik_fuzz PRIVATE ${fuzz_flags})
  target_link_options(dravik_fuzz PRIVATE ${fuzz_flags})

  add_executable(dravik_seed_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dravik_seed_corpus.cpp)
  target_include_directories(dravik_seed_corpus PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(dravik_seed_corpus PRIVATE ozk_schema_all PkgConfig::LZ4)
  add_dependencies(ozk_fuzzers dravik_fuzz dravik_seed_corpus)

  set(seeds ${CMAKE_CURRENT_BINARY_DIR}/dravik_seeds)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/dravik_corpus)
  add_test(NAME dravik_fuzz.seeds
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds} ${corpus})
  add_test(NAME dravik_fuzz.write_seeds COMMAND dravik_seed_corpus ${seeds})
  # A buffer's stated size is allocated only up to what its stored bytes can
  # expand to (255 times their size), so no input of 4 KiB allocates 16 MiB.
  add_test(NAME dravik_fuzz.run COMMAND dravik_fuzz -runs=100000 -max_len=4096
    -malloc_limit_mb=16 ${corpus} ${seeds})
  set_tests_properties(dravik_fuzz.seeds PROPERTIES LABELS fuzz FIXTURES_SETUP dravik_seed_dirs)
  set_tests_properties(dravik_fuzz.write_seeds PROPERTIES LABELS fuzz
    FIXTURES_REQUIRED dravik_seed_dirs FIXTURES_SETUP dravik_seed_files)
  set_tests_properties(dravik_fuzz.run PROPERTIES LABELS fuzz FIXTURES_REQUIRED dravik_seed_files)
endif()
