# The Linux packages, made by CPack from what `cmake --install` installs:
#   a Debian package, zelm-exerciser_<version>_<arch>.deb, from a build
#     configured for /usr (`cmake --workflow --preset package-deb`), and
#   a tarball of the same files, laid out to unpack anywhere, from the
#     ordinary build (`cmake --workflow --preset package-tarball`).
set(ZELM_PACKAGE_MAINTAINER "zelm-exerciser developers <zelm-exerciser@example.org>"
  CACHE STRING "The packages' maintainer, as \"Name <address>\"")

set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${debian_dir}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's changelog; SOURCE_DATE_EPOCH, if set, dates it, for a rebuild
# that makes the same file.
string(TIMESTAMP ZELM_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(ZELM_LIBDIR_IS_SYSTEM)
  # What lintian is told to let pass in the Debian package, each with its
  # reason.
  install(FILES ${debian_dir}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()

configure_file(${debian_dir}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${ZELM_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(zelm_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zelm-exerciser developers")
set(CPACK_PACKAGE_CONTACT ${ZELM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a ZELM filter wheel and its library in one run")
# Debian shows these lines as they are: each under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "zelm-exerciser lists the attached ZELM filter wheels, opens the first,"
  "prints its status and description, homes it, moves it through every"
  "filter position and prints its name tables, calling the wheel"
  "library's C functions."
  ""
  "The package also holds a simulated wheel library that the program runs"
  "against by default, scripted by scenario files and writing a call trace,"
  "with the interface header and CMake and pkg-config files for testing"
  "other programs against simulated wheels.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME
  "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZELM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries are in the loader's folders: its cache is refreshed once
# after the package's files are in place.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)

if(ZELM_LIBDIR_IS_SYSTEM)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(ZELM_PACKAGE_FOR_SYSTEM ${ZELM_LIBDIR_IS_SYSTEM})
configure_file(${CMAKE_CURRENT_LIST_DIR}/PackagingLinuxCheck.cmake.in
  ${PROJECT_BINARY_DIR}/CPackLinuxCheck.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackLinuxCheck.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackagingLinuxScripts.cmake)
include(CPack)

