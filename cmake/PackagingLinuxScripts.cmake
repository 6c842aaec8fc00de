# Run by cpack once the files are staged, before each package is made.

# Python leaves its bytecode caches beside the modules it imports, also in a
# source tree that an install copies folders from. None is installed on
# purpose: a package holds none, whatever ran in the tree before.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(path MATCHES "/__pycache__$" OR path MATCHES "\\.py[co]$")
    file(REMOVE_RECURSE "${path}")
  endif()
endforeach()

# An installed program that is a Python 3 script makes a Debian package
# depend on python3, which dpkg-shlibdeps cannot see: it looks at ELF files
# only.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(STRINGS "${file}" first LIMIT_COUNT 1 LIMIT_INPUT 128)
  if(first MATCHES "^#![ \t]*[^ \t]*(/env[ \t]+|/)python3")
    if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "(^|, *)python3( |,|$)")
      if(CPACK_DEBIAN_PACKAGE_DEPENDS)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3")
      else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
      endif()
    endif()
  endif()
endforeach()
