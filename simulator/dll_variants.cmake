# The simulator as ZELM.dll in each form a real ZELM.dll may take, all from
# the one Windows configure: the `zelm` target is the cdecl build with plain
# names (bin/ZELM.dll); beside it, in folders of their own, a stdcall build
# with plain names (bin/stdcall-plain/ZELM.dll) and a stdcall build with
# decorated names, _name@N (bin/stdcall-decorated/ZELM.dll).
if(NOT WIN32)
  return()
endif()

# Another ZELM.dll from the simulator's own sources and pieces, built
# stdcall, into the folder OUTPUT (also for the tests' faulty builds), with
# DESCRIPTION in its version resource.
function(zelm_add_stdcall_simulator target output description)
  get_target_property(sources simulator SOURCES)
  # The sources only: each build carries a version resource of its own.
  list(FILTER sources EXCLUDE REGEX "^\\$<TARGET_OBJECTS:")
  get_target_property(source_dir simulator SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  get_target_property(libraries simulator LINK_LIBRARIES)
  add_library(${target} SHARED ${sources})
  target_link_libraries(${target} PRIVATE ${libraries})
  target_compile_definitions(${target} PRIVATE ZELM_BUILDING_LIBRARY ZELM_STDCALL)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ZELM PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${output}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
  zelm_hidden_piece(${target})
  zelm_version_resource(${target} "${description}")
endfunction()

# stdcall, exported under the plain C names.
zelm_add_stdcall_simulator(simulator_stdcall_plain ${PROJECT_BINARY_DIR}/bin/stdcall-plain
  "ZELM filter-wheel library, simulated (stdcall, plain names)")
target_link_options(simulator_stdcall_plain PRIVATE "LINKER:--kill-at")

# stdcall, exported only as _name@N, the other compilers' decoration (MinGW's
# own, name@N, is what the tests' DLL lacking an operation exports).
zelm_write_exports_def(${CMAKE_CURRENT_BINARY_DIR}/stdcall-decorated.def
  "_<name>@<bytes> = <name>@<bytes>")
zelm_add_stdcall_simulator(simulator_stdcall_decorated
  ${PROJECT_BINARY_DIR}/bin/stdcall-decorated
  "ZELM filter-wheel library, simulated (stdcall, names as _name@N)")
target_sources(simulator_stdcall_decorated PRIVATE
  ${CMAKE_CURRENT_BINARY_DIR}/stdcall-decorated.def)
# Exports as the .def file names them, none marked in the code.
target_compile_definitions(simulator_stdcall_decorated PRIVATE ZELM_PLAIN_DECLARATIONS)
