/* Preprocessed when the build is configured, never compiled: each
 * operation's name and stack bytes from zelm.h's one list, for the lists
 * the build writes from it (the libraries' export map, the .def files of
 * the Windows builds, the checks of what a library exports). */
#include "interface/zelm.h"

#define ZELM_OPERATION_ENTRY(name, result, parameters, arguments, bytes) \
  zelm_operation name bytes
ZELM_OPERATIONS(ZELM_OPERATION_ENTRY)
