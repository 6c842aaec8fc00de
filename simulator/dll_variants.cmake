# The simulator as ZELM.dll in each form a real ZELM.dll may take, all from
# the one Windows configure: the `zelm` target is the cdecl build with plain
# names (bin/ZELM.dll); beside it, in folders of their own, a stdcall build
# with plain names (bin/stdcall-plain/ZELM.dll) and a stdcall build with
# decorated names, _name@N (bin/stdcall-decorated/ZELM.dll).
if(NOT WIN32)
  return()
endif()

# Each operation's name and stack bytes, read from zelm.h by the compiler.
execute_process(
  COMMAND ${CMAKE_C_COMPILER} -E -P -I${PROJECT_SOURCE_DIR}/interface
          ${CMAKE_CURRENT_LIST_DIR}/operation_exports.c
  OUTPUT_VARIABLE zelm_preprocessed RESULT_VARIABLE zelm_preprocess_status)
string(REGEX MATCHALL "zelm_export [a-z_]+ [0-9]+" zelm_export_entries
  "${zelm_preprocessed}")
list(LENGTH zelm_export_entries zelm_export_count)
if(NOT zelm_preprocess_status EQUAL 0 OR NOT zelm_export_count EQUAL 12)
  message(FATAL_ERROR "operation_exports.c: expected the twelve operations "
    "from zelm.h, got ${zelm_export_count}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/interface/zelm.h ${CMAKE_CURRENT_LIST_DIR}/operation_exports.c)
set(ZELM_EXPORT_ENTRIES "${zelm_export_entries}" CACHE INTERNAL
  "each operation as 'zelm_export NAME BYTES'")

# Writes a .def file for ZELM.dll with one line per operation, LINE with
# <name> and <bytes> replaced, leaving out the operations named after it.
function(zelm_write_exports_def path line)
  set(content "LIBRARY ZELM.dll\nEXPORTS\n")
  foreach(entry IN LISTS ZELM_EXPORT_ENTRIES)
    string(REPLACE " " ";" fields "${entry}")
    list(GET fields 1 name)
    list(GET fields 2 bytes)
    if(name IN_LIST ARGN)
      continue()
    endif()
    string(REPLACE "<name>" "${name}" spelled "${line}")
    string(REPLACE "<bytes>" "${bytes}" spelled "${spelled}")
    string(APPEND content "  ${spelled}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${path} CONTENT "${content}" @ONLY)
endfunction()

# Another ZELM.dll from the simulator's own sources and pieces, built
# stdcall, into the folder OUTPUT (also for the tests' faulty builds).
function(zelm_add_stdcall_simulator target output)
  get_target_property(sources zelm SOURCES)
  get_target_property(source_dir zelm SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  get_target_property(libraries zelm LINK_LIBRARIES)
  add_library(${target} SHARED ${sources})
  target_link_libraries(${target} PRIVATE ${libraries})
  target_compile_definitions(${target} PRIVATE ZELM_BUILDING_LIBRARY ZELM_STDCALL)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ZELM PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${output}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
  zelm_simulator_piece(${target})
endfunction()

# stdcall, exported under the plain C names.
zelm_add_stdcall_simulator(zelm_stdcall_plain ${PROJECT_BINARY_DIR}/bin/stdcall-plain)
target_link_options(zelm_stdcall_plain PRIVATE "LINKER:--kill-at")

# stdcall, exported only as _name@N, the other compilers' decoration (MinGW's
# own, name@N, is what the tests' DLL lacking an operation exports).
zelm_write_exports_def(${CMAKE_CURRENT_BINARY_DIR}/stdcall-decorated.def
  "_<name>@<bytes> = <name>@<bytes>")
zelm_add_stdcall_simulator(zelm_stdcall_decorated
  ${PROJECT_BINARY_DIR}/bin/stdcall-decorated)
target_sources(zelm_stdcall_decorated PRIVATE
  ${CMAKE_CURRENT_BINARY_DIR}/stdcall-decorated.def)
# Exports as the .def file names them, none marked in the code.
target_compile_definitions(zelm_stdcall_decorated PRIVATE ZELM_PLAIN_DECLARATIONS)
