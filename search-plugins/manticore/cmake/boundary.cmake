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
target_link_libraries(msp_boundary PUBLIC msp_operations msp_request msp_transport msp_json msp_base PRIVATE msp_warnings)

add_library(search_plugin_manticore SHARED ${boundary_dir}/exports.cpp)
target_link_libraries(search_plugin_manticore PRIVATE msp_boundary msp_warnings)
set_target_properties(search_plugin_manticore PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${boundary_dir}/exports.map)
target_link_options(search_plugin_manticore PRIVATE
  -Wl,--version-script=${boundary_dir}/exports.map
  -Wl,--no-undefined)

# Installation for hosts (GNUInstallDirs layout):
#   lib/libsearch_plugin_manticore.so.1.0.0 with the .so.1 (SONAME) and .so links
#   include/search_plugin_manticore/search_plugin.h
#   lib/cmake/search_plugin_manticore/  package config, version file, targets
#   lib/pkgconfig/search_plugin_manticore.pc
#   bin/search-plugin                   (installed by tools/CMakeLists.txt)
# Components: "runtime" (the library with its SONAME link, the tool) and
# "development" (the .so link, header, CMake and pkg-config files).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MSP_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/search_plugin_manticore" CACHE STRING
    "Where the CMake package files are installed (relative to the prefix)")
mark_as_advanced(MSP_INSTALL_CMAKEDIR)

install(TARGETS search_plugin_manticore EXPORT search_plugin_manticore_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${boundary_dir}/search_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/search_plugin_manticore COMPONENT development)

install(EXPORT search_plugin_manticore_targets
  NAMESPACE search_plugin_manticore::
  FILE search_plugin_manticoreTargets.cmake
  DESTINATION ${MSP_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/search_plugin_manticoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/search_plugin_manticoreConfig.cmake
  INSTALL_DESTINATION ${MSP_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# One ABI per major version: a host asking for 1.x accepts any 1.y.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/search_plugin_manticoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/search_plugin_manticoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/package/search_plugin_manticoreConfigVersion.cmake
  DESTINATION ${MSP_INSTALL_CMAKEDIR} COMPONENT development)

# The pkg-config file carries absolute paths, so it is written at install time
# for the prefix actually installed to (`cmake --install --prefix` included).
set(msp_pc_template ${CMAKE_CURRENT_SOURCE_DIR}/cmake/search_plugin_manticore.pc.in)
set(msp_pc_file ${CMAKE_CURRENT_BINARY_DIR}/package/search_plugin_manticore.pc)
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir PC_LIBDIR PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  set(PC_VERSION \"${PROJECT_VERSION}\")
  set(PC_SONAME \"$<TARGET_SONAME_FILE_NAME:search_plugin_manticore>\")
  configure_file(\"${msp_pc_template}\" \"${msp_pc_file}\" @ONLY)
" COMPONENT development)
install(FILES ${msp_pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
