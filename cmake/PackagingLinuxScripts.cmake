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
