# Product generator: library ovdagen (used by the tests) and the command-line
# program ovda_product_gen. Neither uses the product-file library.
add_library(ovdagen STATIC ${CMAKE_CURRENT_LIST_DIR}/ovda_product_gen.cpp)
target_include_directories(ovdagen PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(ovda_product_gen ${CMAKE_CURRENT_LIST_DIR}/ovda_product_gen_main.cpp)
target_link_libraries(ovda_product_gen PRIVATE ovdagen Boost::program_options)

if(TARGET lumradata_tests)
  target_link_libraries(lumradata_tests PRIVATE ovdagen)
endif()

# The tests also run the command-line program.
if(TARGET lumradata_tests)
  add_dependencies(lumradata_tests ovda_product_gen)
  target_compile_definitions(lumradata_tests PRIVATE
                             OVDA_PRODUCT_GEN_PATH="$<TARGET_FILE:ovda_product_gen>")
endif()
