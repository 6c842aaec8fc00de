/* Preprocessed when the Windows build is configured, never compiled: each
 * operation's name and stack bytes from zelm.h's one list, for the .def
 * files of the simulator's DLL builds. */
#include "zelm.h"

#define ZELM_EXPORT_ENTRY(name, result, parameters, arguments, bytes) \
  zelm_export name bytes
ZELM_OPERATIONS(ZELM_EXPORT_ENTRY)
