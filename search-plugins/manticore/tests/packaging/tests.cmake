# Packaging checks:
#   packaging_tests      the --pretty indentation, the host's --pretty, --config
#                        @FILE and --time, its --trace against the scripted
#                        server, the trace proxy in every fault that server plays, the usage errors of export and import, the
#                        trace and progress texts, the example hosts built here, and
#                        ./dev run's demonstration against the recorded server
#   packaging.header_c11, packaging.header_cxx17
#                        the C header compiled alone, strict warnings as errors
#   packaging.install    cmake --install into a fresh prefix, then the example
#                        hosts built against it through find_package and
#                        pkg-config, and run
set(packaging_dir ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(examples_dir ${PROJECT_SOURCE_DIR}/examples)
set(header_dir ${PROJECT_SOURCE_DIR}/src/boundary)

# The header in its installed layout, for the example hosts built here.
configure_file(${header_dir}/search_plugin.h
               ${CMAKE_CURRENT_BINARY_DIR}/include/search_plugin_manticore/search_plugin.h COPYONLY)

add_executable(example_describe_host ${examples_dir}/describe_host.c)
add_executable(example_linked_host ${examples_dir}/linked_host.c)
foreach(example example_describe_host example_linked_host)
  set_target_properties(${example} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_include_directories(${example} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/include)
  target_link_libraries(${example} PRIVATE msp_warnings)
endforeach()
target_link_libraries(example_describe_host PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(example_describe_host PRIVATE
  SEARCH_PLUGIN_LIBRARY="$<TARGET_FILE:search_plugin_manticore>")
add_dependencies(example_describe_host search_plugin_manticore)
target_link_libraries(example_linked_host PRIVATE search_plugin_manticore)

# The host's --trace relays, and its import --jobs sends, on threads of its
# own. The proxy's own tests put it between the plugin's HTTP client and the
# scripted server.
msp_test(packaging THREADS_FILTER "HostTrace.*:TraceProxy.*:HostImportJobs.*"
         DEPS msp_tool_text msp_tool_proxy msp_transport)
if(TARGET packaging_tests)
  target_sources(packaging_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/transport/client_harness.cpp)
  target_compile_definitions(packaging_tests PRIVATE
    MSP_PLUGIN_LIBRARY="$<TARGET_FILE:search_plugin_manticore>"
    MSP_HOST_PROGRAM="$<TARGET_FILE:search-plugin>"
    MSP_EXAMPLE_DESCRIBE_HOST="$<TARGET_FILE:example_describe_host>"
    MSP_EXAMPLE_LINKED_HOST="$<TARGET_FILE:example_linked_host>"
    MSP_DEMO_SCRIPT="${PROJECT_SOURCE_DIR}/tools/demo.sh"
    MSP_RECORDED_SERVER="$<TARGET_FILE:recorded-server>"
    MSP_PACKAGE_VERSION="${PROJECT_VERSION}")
  add_dependencies(packaging_tests search_plugin_manticore search-plugin example_describe_host example_linked_host
                   recorded-server)
endif()

set(strict_warnings -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion)
add_test(NAME packaging.header_c11
         COMMAND ${CMAKE_C_COMPILER} -std=c11 ${strict_warnings} -Wstrict-prototypes -Wmissing-prototypes
                 -fsyntax-only -I${header_dir} ${packaging_dir}/abi/header_c11.c)
add_test(NAME packaging.header_cxx17
         COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 ${strict_warnings} -Wold-style-cast -Wzero-as-null-pointer-constant
                 -fsyntax-only -I${header_dir} ${packaging_dir}/abi/header_cxx17.cpp)

find_program(MSP_PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT MSP_PKG_CONFIG)
  message(WARNING "pkg-config not found: the packaging.install test is left out")
else()
  # A sanitizer build's library loads only into programs built the same way.
  set(install_extra_flags "")
  if(MSP_SANITIZE STREQUAL "address")
    set(install_extra_flags -fsanitize=address,undefined)
  elseif(MSP_SANITIZE STREQUAL "thread")
    set(install_extra_flags -fsanitize=thread)
  endif()
  add_test(NAME packaging.install
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/packaging-install
                   -DEXAMPLES_DIR=${examples_dir}
                   -DC_COMPILER=${CMAKE_C_COMPILER}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DPKG_CONFIG=${MSP_PKG_CONFIG}
                   "-DEXTRA_FLAGS=${install_extra_flags}"
                   -P ${packaging_dir}/install_check.cmake)
  set_tests_properties(packaging.install PROPERTIES TIMEOUT 300)
endif()

# The library has no thread-local storage: hosts unload it, and the dynamic
# TLS an unloaded library leaves in their threads is read as garbage by glibc
# and by the leak checker.
find_program(MSP_READELF NAMES readelf)
if(MSP_READELF)
  add_test(NAME packaging.NoThreadLocalStorage
           COMMAND ${CMAKE_COMMAND} -DREADELF=${MSP_READELF} -DLIBRARY=$<TARGET_FILE:search_plugin_manticore>
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_no_tls.cmake)
endif()
