# What other programs build against once the project is installed: a CMake
# package (find_package(zelm CONFIG)) and a pkg-config file, both found
# relative to where they are installed, so that the tree can be moved.
include(CMakePackageConfigHelpers)

set(zelm_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelm)
install(EXPORT zelm-targets NAMESPACE zelm:: DESTINATION ${zelm_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zelm-config.cmake.in
  ${PROJECT_BINARY_DIR}/zelm-config.cmake
  INSTALL_DESTINATION ${zelm_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelm-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelm-config.cmake
              ${PROJECT_BINARY_DIR}/zelm-config-version.cmake
        DESTINATION ${zelm_cmake_dir})

if(ZELM_LIBDIR_IS_SYSTEM)
  set(ZELM_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(ZELM_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelm.pc.in ${PROJECT_BINARY_DIR}/zelm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
