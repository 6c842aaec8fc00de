# Where an installed program looks for the project's libraries.
#
# The program is linked with its installed search path, $ORIGIN/../<libdir>,
# which the build tree's bin/ and lib/ also satisfy: nothing is rewritten at
# install time. (A rewrite would leave the build tree's copy with a padded
# search path ending in an empty entry, which the loader takes as the current
# folder.) Installed where the system's loader looks anyway, such as
# /usr/lib/<multiarch> for a Debian package, the program gets no search path.

set(ZELM_LIBDIR_IS_SYSTEM OFF)
foreach(dir IN LISTS CMAKE_C_IMPLICIT_LINK_DIRECTORIES CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
  if(dir STREQUAL CMAKE_INSTALL_FULL_LIBDIR)
    set(ZELM_LIBDIR_IS_SYSTEM ON)
  endif()
endforeach()

if(NOT ZELM_LIBDIR_IS_SYSTEM AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib"
   AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  # A lib64 or similar layout: the build tree offers the same path.
  file(MAKE_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  get_filename_component(link_dir ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR} DIRECTORY)
  file(RELATIVE_PATH link_target ${link_dir} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  if(link_target STREQUAL "")
    set(link_target .)
  endif()
  file(MAKE_DIRECTORY ${link_dir})
  file(CREATE_LINK ${link_target} ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR} SYMBOLIC)
endif()

# zelm_install_runpath(TARGET): TARGET, installed to CMAKE_INSTALL_BINDIR,
# finds the installed libraries by itself. Call it after TARGET's install().
function(zelm_install_runpath target)
  if(WIN32 OR APPLE)
    return()
  endif()
  if(ZELM_LIBDIR_IS_SYSTEM)
    set(runpath "$ORIGIN/../lib")
  else()
    file(RELATIVE_PATH to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set(runpath "$ORIGIN/${to_lib}")
  endif()
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${runpath}")
  if(ZELM_LIBDIR_IS_SYSTEM)
    # The build tree's search path serves the build tree only.
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")")
  endif()
endfunction()
