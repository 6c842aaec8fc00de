# The outside libraries the project builds with, as the same imported targets
# in the Linux and in the Windows build:
#   nlohmann_json::nlohmann_json   JSON, headers only (nlohmann-json3-dev)
#   CLI11::CLI11                   command lines, headers only (libcli11-dev)
#   ZLIB::ZLIB                     zlib (zlib1g-dev; libz-mingw-w64-dev for
#                                  the Windows build, linked in statically so
#                                  that the zip needs no zlib1.dll)

# zelm_headers_only_package(PACKAGE VERSION TARGET HEADER): the package's
# CMake files, or in a cross build whose target has none, the host's copy of
# its headers. Headers only serve any target; only the folder that HEADER
# starts with is copied out, since the host's include folder on the include
# path would put the host's C library before the target's.
function(zelm_headers_only_package package version target header)
  if(CMAKE_CROSSCOMPILING)
    find_package(${package} ${version} CONFIG QUIET)
    if(${package}_FOUND)
      return()
    endif()
    string(TOUPPER ZELM_HOST_${package}_INCLUDE include_var)
    find_path(${include_var} ${header} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    string(REGEX REPLACE "/.*" "" top ${header})
    set(copy ${PROJECT_BINARY_DIR}/host_headers/${package})
    file(COPY ${${include_var}}/${top} DESTINATION ${copy})
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${copy})
  else()
    find_package(${package} ${version} CONFIG REQUIRED)
  endif()
endfunction()

zelm_headers_only_package(nlohmann_json 3 nlohmann_json::nlohmann_json nlohmann/json.hpp)
zelm_headers_only_package(CLI11 2 CLI11::CLI11 CLI/CLI.hpp)

if(WIN32 AND NOT DEFINED ZLIB_USE_STATIC_LIBS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
