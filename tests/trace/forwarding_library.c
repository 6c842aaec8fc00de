/* A wheel library that forwards every call to the operations the program has
   loaded (ZELM.dll, the program's own, on Windows): with the recorder in
   front of it, back to the recorder. It carries no mark of the recorder and
   does not link it in: only its calls show where they lead. */
#include "interface/zelm.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef void (*operation)(void);

static operation program_operation(const char *name) {
#if defined(_WIN32)
  return (operation)GetProcAddress(GetModuleHandleA("ZELM.dll"), name);
#else
  /* The object pointer dlsym returns, taken as the function it is. */
  const union {
    /* cppcheck-suppress unusedStructMember ; the one the initializer sets */
    void *object;
    operation function;
  } found = {dlsym(RTLD_DEFAULT, name)};
  return found.function;
#endif
}

/* NOLINTBEGIN(bugprone-macro-parentheses): the lists are spliced in whole */
#define FORWARD(name, result, parameters, arguments, bytes)           \
  ZELM_EXPORT result ZELM_CALL name parameters {                      \
    return ((result(ZELM_CALL *) parameters)program_operation(#name)) \
        arguments;                                                    \
  }
ZELM_OPERATIONS(FORWARD)
#undef FORWARD
/* NOLINTEND(bugprone-macro-parentheses) */
