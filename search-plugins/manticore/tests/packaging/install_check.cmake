# Installs the built project into a fresh prefix and builds the example hosts
# against the installed tree, once through find_package and once through
# pkg-config, then runs them and the installed command-line host.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXAMPLES_DIR=... -DC_COMPILER=...
#         -DGENERATOR=... -DPKG_CONFIG=... [-DEXTRA_FLAGS=...] -P install_check.cmake
#
# EXTRA_FLAGS (a ;-list) reach every compile and link, so a sanitizer build's
# hosts can load its library.
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR WORK_DIR EXAMPLES_DIR C_COMPILER GENERATOR PKG_CONFIG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check.cmake needs -D${var}=...")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs a command; stops with its output when it fails. OUTPUT_VARIABLE gets
# standard output.
function(run)
  cmake_parse_arguments(R "" "OUTPUT_VARIABLE" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${R_COMMAND}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}${err}")
  endif()
  if(R_OUTPUT_VARIABLE)
    set(${R_OUTPUT_VARIABLE} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# Runs a host program and checks that it reports ABI 1 and an "ok" describe.
function(expect_describe program)
  run(COMMAND ${program} ${ARGN} OUTPUT_VARIABLE out)
  if(NOT out MATCHES "^abi_version 1\n")
    message(FATAL_ERROR "${program}: no ABI version line:\n${out}")
  endif()
  if(NOT out MATCHES "\n{\"status\":\"ok\",\"data\":{\"abi_version\":1,\"datasets\":\\[\"resources\",[^\n]*,\"error\":\"\"}\n$")
    message(FATAL_ERROR "${program}: no ok describe envelope:\n${out}")
  endif()
endfunction()

run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file include/search_plugin_manticore/search_plugin.h
             lib/libsearch_plugin_manticore.so.1.0.0
             lib/cmake/search_plugin_manticore/search_plugin_manticoreConfig.cmake
             lib/cmake/search_plugin_manticore/search_plugin_manticoreConfigVersion.cmake
             lib/pkgconfig/search_plugin_manticore.pc
             bin/search-plugin)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The SONAME link and the development link point at the versioned file.
foreach(link libsearch_plugin_manticore.so.1 libsearch_plugin_manticore.so)
  if(NOT IS_SYMLINK "${prefix}/lib/${link}")
    message(FATAL_ERROR "not a symbolic link: lib/${link}")
  endif()
  file(READ_SYMLINK "${prefix}/lib/${link}" target)
  if(NOT target MATCHES "^libsearch_plugin_manticore\\.so\\.1(\\.0\\.0)?$")
    message(FATAL_ERROR "lib/${link} points at ${target}")
  endif()
endforeach()

string(REPLACE ";" " " extra "${EXTRA_FLAGS}")

# 1. find_package: the example project as a host would build it.
run(COMMAND "${CMAKE_COMMAND}" -S "${EXAMPLES_DIR}" -B "${WORK_DIR}/find_package" -G "${GENERATOR}"
            "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
            "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic -Werror ${extra}"
            "-DCMAKE_EXE_LINKER_FLAGS=${extra}")
run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/find_package")
expect_describe("${WORK_DIR}/find_package/describe_host")
expect_describe("${WORK_DIR}/find_package/linked_host")

# A version the package does not provide is refused.
file(WRITE "${WORK_DIR}/wrong_version/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.16)\nproject(v LANGUAGES NONE)\nfind_package(search_plugin_manticore 2 REQUIRED)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK_DIR}/wrong_version" -B "${WORK_DIR}/wrong_version/build"
                        "-DCMAKE_PREFIX_PATH=${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
  message(FATAL_ERROR "find_package(search_plugin_manticore 2) was accepted")
endif()

# 2. pkg-config: plain compiler commands with the flags the .pc file gives.
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/lib/pkgconfig")
run(COMMAND "${PKG_CONFIG}" --cflags search_plugin_manticore OUTPUT_VARIABLE cflags)
run(COMMAND "${PKG_CONFIG}" --libs search_plugin_manticore OUTPUT_VARIABLE libs)
run(COMMAND "${PKG_CONFIG}" --variable=libdir search_plugin_manticore OUTPUT_VARIABLE libdir)
run(COMMAND "${PKG_CONFIG}" --variable=library search_plugin_manticore OUTPUT_VARIABLE library)
foreach(var cflags libs libdir library)
  string(STRIP "${${var}}" ${var})
endforeach()
if(NOT library STREQUAL "${prefix}/lib/libsearch_plugin_manticore.so.1")
  message(FATAL_ERROR "pkg-config library variable: ${library}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
set(strict -std=c11 -Wall -Wextra -Wpedantic -Werror ${EXTRA_FLAGS})
run(COMMAND "${C_COMPILER}" ${strict} ${cflags} "${EXAMPLES_DIR}/describe_host.c" -ldl
            -o "${WORK_DIR}/pc_describe_host")
run(COMMAND "${C_COMPILER}" ${strict} ${cflags} "${EXAMPLES_DIR}/linked_host.c" ${libs} "-Wl,-rpath,${libdir}"
            -o "${WORK_DIR}/pc_linked_host")
expect_describe("${WORK_DIR}/pc_describe_host" "${library}")
expect_describe("${WORK_DIR}/pc_linked_host")

# 3. The installed command-line host finds the installed library by itself.
run(COMMAND "${prefix}/bin/search-plugin" "{\"operation\":\"describe\",\"dataset\":\"\"}" OUTPUT_VARIABLE out)
if(NOT out MATCHES "^{\"status\":\"ok\",\"data\":{\"abi_version\":1,")
  message(FATAL_ERROR "installed search-plugin:\n${out}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
