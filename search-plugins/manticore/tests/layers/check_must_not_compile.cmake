# Checks that what must not compile does not: each snippet of the folder but
# control.cpp fails to compile, and control.cpp compiles with the same
# command, so a failure is the snippet's own fault.
#   cmake -DCXX=<compiler> "-DFLAGS=<flags>" -DSRC=<src folder> -DDIR=<folder> -P check_must_not_compile.cmake
# FLAGS: the build's language standard and compiler flags, and those the
# snippets are checked with (a ;-list).
cmake_minimum_required(VERSION 3.25)
separate_arguments(FLAGS)
function(try_compile_snippet file result_var output_var)
  execute_process(COMMAND ${CXX} ${FLAGS} -fsyntax-only -I${SRC} ${file}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

try_compile_snippet(${DIR}/control.cpp result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "control.cpp does not compile:\n${output}")
endif()
file(GLOB snippets ${DIR}/*.cpp)
set(faults "")
foreach(snippet IN LISTS snippets)
  get_filename_component(name ${snippet} NAME)
  if(name STREQUAL "control.cpp")
    continue()
  endif()
  try_compile_snippet(${snippet} result output)
  if(result EQUAL 0)
    string(APPEND faults "\n  ${name} compiles")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "snippets that must not compile do:${faults}")
endif()
