# Fuzz target of the product reader, built from the library's sources with
# coverage. CI runs it a fixed number of times over a seed corpus that the
# product generator writes at test time.
if(OZK_FUZZ)
  set(OVDA_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  add_executable(ovda_product_fuzz ${CMAKE_CURRENT_LIST_DIR}/ovda_product_fuzz.cpp ${LUMRADATA_SOURCES})
  target_include_directories(ovda_product_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(ovda_product_fuzz PRIVATE Boost::boost)
  target_compile_options(ovda_product_fuzz PRIVATE ${OVDA_FUZZ_FLAGS})
  target_link_options(ovda_product_fuzz PRIVATE ${OVDA_FUZZ_FLAGS})
  add_dependencies(ozk_fuzzers ovda_product_fuzz ovda_product_gen)

  set(OVDA_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/ovda_fuzz_seeds)
  set(OVDA_FINDINGS ${CMAKE_CURRENT_BINARY_DIR}/ovda_fuzz_corpus)
  # Every run starts from the generated seeds alone.
  add_test(NAME lumradata_fuzz.clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${OVDA_SEEDS} ${OVDA_FINDINGS})
  add_test(NAME lumradata_fuzz.seeds
           COMMAND ${CMAKE_COMMAND} -E make_directory ${OVDA_SEEDS} ${OVDA_FINDINGS})
  add_test(NAME lumradata_fuzz.corpus COMMAND ovda_product_gen --corpus ${OVDA_SEEDS})
  # Standard error is closed for the target: the header mapping reports
  # unusable geo-references there. Crashes are still reported.
  add_test(NAME lumradata_fuzz.reader
           COMMAND ovda_product_fuzz -runs=20000 -max_len=4096 -close_fd_mask=2
                   ${OVDA_FINDINGS} ${OVDA_SEEDS})
  set_tests_properties(lumradata_fuzz.clean PROPERTIES LABELS fuzz FIXTURES_SETUP ovda_clean)
  set_tests_properties(lumradata_fuzz.seeds PROPERTIES LABELS fuzz
                       FIXTURES_REQUIRED ovda_clean FIXTURES_SETUP ovda_seed_dirs)
  set_tests_properties(lumradata_fuzz.corpus PROPERTIES LABELS fuzz
                       FIXTURES_REQUIRED ovda_seed_dirs FIXTURES_SETUP ovda_seeds)
  set_tests_properties(lumradata_fuzz.reader PROPERTIES LABELS fuzz FIXTURES_REQUIRED ovda_seeds)
endif()
