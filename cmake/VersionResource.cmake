# A Windows version resource on a program or DLL: its version is the
# project's, from project(VERSION) in the top CMakeLists.txt, and its file
# description the one given (plain text). Does nothing on other platforms.
#
#   zelm_version_resource(zelm-trace "Reads the call traces of ZELM runs")
#
# The resource is compiled in an object library of its own, so that the
# target's compile options (warnings, code generation) never reach the
# resource compiler.
set(zelm_version_resource_template ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(zelm_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type VFT_DLL)
  else()
    message(FATAL_ERROR "zelm_version_resource: ${target} is a ${type}, "
      "not a program or a DLL")
  endif()
  set(version ${CMAKE_PROJECT_VERSION})
  set(version_words ${CMAKE_PROJECT_VERSION_MAJOR},${CMAKE_PROJECT_VERSION_MINOR})
  foreach(part PATCH TWEAK)
    if(CMAKE_PROJECT_VERSION_${part} STREQUAL "")
      string(APPEND version_words ",0")
    else()
      string(APPEND version_words ",${CMAKE_PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  set(product ${CMAKE_PROJECT_NAME})
  # A resource string doubles its quotes.
  string(REPLACE "\"" "\"\"" description "${description}")
  set(file_name "$<TARGET_FILE_NAME:${target}>")
  set(internal_name "$<TARGET_FILE_BASE_NAME:${target}>")

  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
  configure_file(${zelm_version_resource_template} ${base}.rc.in @ONLY)
  file(GENERATE OUTPUT ${base}.rc INPUT ${base}.rc.in)
  add_library(${target}_version_resource OBJECT ${base}.rc)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version_resource>)
endfunction()
