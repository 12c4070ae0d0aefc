# boundary_tests: loads the built shared library with dlopen like a host does,
# links the boundary layer directly for its internal seams, and runs the
# command-line host.
msp_test(boundary THREADS DEPS msp_boundary)
if(TARGET boundary_tests)
  target_link_libraries(boundary_tests PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(boundary_tests PRIVATE
    MSP_PLUGIN_LIBRARY="$<TARGET_FILE:search_plugin_manticore>"
    MSP_HOST_PROGRAM="$<TARGET_FILE:search-plugin>")
  add_dependencies(boundary_tests search_plugin_manticore search-plugin)
endif()

# allocation_failure_tests: the loaded library, and the command-line host's
# export and import, under an allocator that fails the nth allocation, for
# every n. It replaces malloc, which the sanitizers also do, so it is built
# only without them.
if(TARGET boundary_tests AND NOT MSP_SANITIZE)
  add_executable(allocation_failure_tests
    ${CMAKE_CURRENT_LIST_DIR}/allocation_failure/allocation_failure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/allocation_failure/host_allocation_failure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/allocation_failure/failing_allocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loaded_plugin.cpp)
  target_link_libraries(allocation_failure_tests PRIVATE msp_test_support GTest::gtest_main msp_warnings ${CMAKE_DL_LIBS})
  target_compile_definitions(allocation_failure_tests PRIVATE
    MSP_PLUGIN_LIBRARY="$<TARGET_FILE:search_plugin_manticore>"
    MSP_HOST_PROGRAM="$<TARGET_FILE:search-plugin>"
    MSP_FAILING_ALLOCATOR_PRELOAD="$<TARGET_FILE:failing_allocator_preload>")
  # The same allocator for the command-line host, preloaded into it. Its
  # thread-local counters live in the static TLS block of a library loaded at
  # start-up, so reaching them allocates nothing.
  add_library(failing_allocator_preload MODULE
    ${CMAKE_CURRENT_LIST_DIR}/allocation_failure/failing_allocator_preload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/allocation_failure/failing_allocator.cpp)
  target_compile_options(failing_allocator_preload PRIVATE -ftls-model=initial-exec)
  target_link_libraries(failing_allocator_preload PRIVATE msp_warnings ${CMAKE_DL_LIBS})
  add_dependencies(allocation_failure_tests search_plugin_manticore search-plugin failing_allocator_preload)
  gtest_discover_tests(allocation_failure_tests
    TEST_PREFIX "boundary."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
endif()
