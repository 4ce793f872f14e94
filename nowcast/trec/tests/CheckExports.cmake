# Fails when libpellumo exports a symbol that is not its own: anything of
# namespace ozk other than the TREC templates compiled for Trec::TrecPolicy,
# or standard-library code it happened to instantiate.
#   cmake -DLIBRARY=<path to libpellumo.so> -DNM=<nm> -P CheckExports.cmake
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(foreign "")
set(own 0)
foreach(line IN LISTS lines)
  # Lines are "<address> <type> <name>"; linker-made names start with "_".
  if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] ([^_].*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "ozk::" AND NOT name MATCHES "ozk::detail::Basic[A-Za-z]+<Grid::Grid, Trec::TrecPolicy>")
    list(APPEND foreign "${name}")
  elseif(name MATCHES "std::")
    list(APPEND foreign "${name}")
  else()
    math(EXPR own "${own} + 1")
  endif()
endforeach()
if(foreign)
  string(REPLACE ";" "\n  " text "${foreign}")
  message(FATAL_ERROR "exported symbols that are not libpellumo's own:\n  ${text}")
endif()
if(own EQUAL 0)
  message(FATAL_ERROR "no exported symbol found in ${LIBRARY}")
endif()
