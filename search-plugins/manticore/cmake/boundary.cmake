# The boundary layer and the shared library that exports the six C functions.
#
# msp_boundary holds everything but the exports, so tests can link it directly;
# the shared library adds exports.cpp and a linker version script that keeps
# every other symbol local.
set(boundary_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/boundary)
file(GLOB boundary_sources CONFIGURE_DEPENDS ${boundary_dir}/*.cpp)
list(REMOVE_ITEM boundary_sources ${boundary_dir}/exports.cpp)
add_library(msp_boundary STATIC ${boundary_sources})
target_include_directories(msp_boundary PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(msp_boundary PUBLIC msp_operations msp_request msp_transport msp_json PRIVATE msp_warnings)

add_library(search_plugin_manticore SHARED ${boundary_dir}/exports.cpp)
target_link_libraries(search_plugin_manticore PRIVATE msp_boundary msp_warnings)
set_target_properties(search_plugin_manticore PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${boundary_dir}/exports.map)
target_link_options(search_plugin_manticore PRIVATE
  -Wl,--version-script=${boundary_dir}/exports.map
  -Wl,--no-undefined)
