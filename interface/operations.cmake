# The operations as the build sees them, read once from zelm.h's one list
# by the compiler: every list of names and exports is written from it.
#
#   ZELM_OPERATION_NAMES        each operation's C name, in the list's order
#   ZELM_OPERATION_STACK_BYTES  the same operations' stack bytes (the N of
#                               a stdcall export decorated as name@N)
#   zelm_write_export_map(PATH [SYMBOL...])
#                               a linker version script exporting the
#                               operations (and the symbols given) alone
#   zelm_export_operations(TARGET [MAP])
#                               a Linux wheel library exporting what the map
#                               (the operations' by default) names and
#                               nothing else; its link fails, naming it,
#                               where the library lacks one of them, or
#                               uses a symbol nothing it links defines
#   zelm_write_exports_def(PATH LINE [LEFT_OUT...])
#                               a .def file for ZELM.dll, one LINE per
#                               operation with <name> and <bytes> filled in
execute_process(
  COMMAND ${CMAKE_C_COMPILER} -E -P -I${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/operation_list.c
  OUTPUT_VARIABLE preprocessed RESULT_VARIABLE preprocess_status)
string(REGEX MATCHALL "zelm_operation [a-z_]+ [0-9]+" entries "${preprocessed}")
if(NOT preprocess_status EQUAL 0 OR NOT entries)
  message(FATAL_ERROR "operation_list.c: the operations of zelm.h could not be read")
endif()
set(names)
set(bytes)
foreach(entry IN LISTS entries)
  string(REPLACE " " ";" fields "${entry}")
  list(GET fields 1 name)
  list(GET fields 2 stack_bytes)
  list(APPEND names ${name})
  list(APPEND bytes ${stack_bytes})
endforeach()
set(ZELM_OPERATION_NAMES "${names}" CACHE INTERNAL "the operations of zelm.h")
set(ZELM_OPERATION_STACK_BYTES "${bytes}" CACHE INTERNAL
  "the operations' stack bytes, in the same order")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/zelm.h ${CMAKE_CURRENT_LIST_DIR}/operation_list.c)

function(zelm_write_export_map path)
  set(content "/* Written by the build from zelm.h: the operations alone. */\n{\n  global:\n")
  foreach(name IN LISTS ZELM_OPERATION_NAMES ARGN)
    string(APPEND content "    ${name};\n")
  endforeach()
  string(APPEND content "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${path} CONTENT "${content}" @ONLY)
endfunction()

function(zelm_export_operations target)
  set(map ${ZELM_EXPORT_MAP})
  if(ARGC GREATER 1)
    set(map ${ARGV1})
  endif()
  # -z defs: a symbol the library uses and lacks fails its own link, not
  # the load of a program that takes it.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}"
    "LINKER:--no-undefined-version" "LINKER:-z,defs")
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
endfunction()

function(zelm_write_exports_def path line)
  set(content "LIBRARY ZELM.dll\nEXPORTS\n")
  foreach(name stack_bytes IN ZIP_LISTS ZELM_OPERATION_NAMES ZELM_OPERATION_STACK_BYTES)
    if(name IN_LIST ARGN)
      continue()
    endif()
    string(REPLACE "<name>" "${name}" spelled "${line}")
    string(REPLACE "<bytes>" "${stack_bytes}" spelled "${spelled}")
    string(APPEND content "  ${spelled}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${path} CONTENT "${content}" @ONLY)
endfunction()
