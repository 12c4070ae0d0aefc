# boundary_tests: loads the built shared library with dlopen like a host does,
# links the boundary layer directly for its internal seams, and runs the
# command-line host.
msp_test(boundary DEPS msp_boundary)
if(TARGET boundary_tests)
  target_link_libraries(boundary_tests PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(boundary_tests PRIVATE
    MSP_PLUGIN_LIBRARY="$<TARGET_FILE:search_plugin_manticore>"
    MSP_HOST_PROGRAM="$<TARGET_FILE:search-plugin>")
  add_dependencies(boundary_tests search_plugin_manticore search-plugin)
endif()
