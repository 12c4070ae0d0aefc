# Checks that the source tree reads as layers: every file of src/<layer>/
# includes project headers only from its own folder and the folders below it.
#   cmake -DSRC=<src folder> -P check_includes.cmake
# The allowed folders mirror the layer libraries' dependencies in CMakeLists.txt.
# A layer of several jobs keeps each in a sub-folder (src/translate/body/); a
# job is a unit of its own, named <layer>/<job>, with its own allowed units,
# and the files at the layer's top are what all its jobs share.
cmake_minimum_required(VERSION 3.25)
set(allowed_base base)
set(allowed_json base json)
set(allowed_request base json request)
set(allowed_catalog base json catalog)
set(allowed_transport base json transport)
set(allowed_operations base json request catalog translate translate/filter translate/body translate/sql
    translate/answer transport operations)
set(allowed_boundary base json request catalog translate translate/filter translate/body translate/sql
    translate/answer transport operations boundary)

# translate: the filter walk both query languages share, the JSON bodies,
# the SQL statements, and the reading of answers, which builds on no body.
set(translate_jobs filter body sql answer)
set(allowed_translate base json request translate)
set(allowed_translate/filter base json request translate translate/filter)
set(allowed_translate/body base json request translate translate/filter translate/body)
set(allowed_translate/sql base json request translate translate/filter translate/sql)
set(allowed_translate/answer base json request translate translate/answer)

# The unit a path below src/ belongs to: <layer>/<job> for a job's folder,
# <layer> otherwise.
function(unit_of path out)
  string(REGEX MATCH "^[a-z_]+" layer "${path}")
  string(REGEX MATCH "^[a-z_]+/([a-z_]+)/" job_part "${path}")
  if(job_part AND DEFINED ${layer}_jobs AND CMAKE_MATCH_1 IN_LIST ${layer}_jobs)
    set(${out} "${layer}/${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "${layer}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(faults "")
foreach(file IN LISTS files)
  unit_of("${file}" unit)
  if(NOT DEFINED allowed_${unit})
    string(APPEND faults "\n  src/${file} is in a folder no layer rule names")
    continue()
  endif()
  string(REGEX MATCH "^[a-z_]+/([a-z_]+)/" nested "${file}")
  string(REGEX MATCH "^[a-z_]+" layer "${file}")
  if(nested AND NOT DEFINED ${layer}_jobs)
    string(APPEND faults "\n  src/${file} is in a sub-folder of a layer without jobs")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    unit_of("${included}" target)
    if(NOT target IN_LIST allowed_${unit})
      string(APPEND faults "\n  src/${file} includes ${included}, which ${unit}/ may not use")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that point upward:${faults}")
endif()
