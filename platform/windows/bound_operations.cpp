// The program's operations on Windows: each forwards its call to the
// ZELM.dll bound at start-up, whatever that DLL's calling convention and
// export spelling.
//
// The bind runs as this file's static initialisation, so before main and
// before anything is printed. A DLL that cannot be bound ends the program as
// the loader ends one whose import it refused: one line on standard error,
// status 1, nothing on standard output and no call into the DLL.
#include <cstdio>
#include <cstdlib>

#include "interface/zelm.h"
#include "platform/windows/console_hold.h"
#include "platform/windows/zelm_binding.h"

namespace {

constexpr const char *dll = "ZELM.dll";
platform::dll_binding bound;

struct bind_at_start {
  bind_at_start() noexcept {
    // Started by a double click, the program waits for a key at its end,
    // this one's too.
    zelm_console_hold_at_exit();
    char reason[platform::bind_reason_size];
    if (platform::bind_dll(dll, &bound, reason)) return;
    static_cast<void>(
        std::fprintf(stderr, "zelm-exerciser: %s: %s\n", dll, reason));
    static_cast<void>(std::fflush(stderr));
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): one thread at start-up
  }
};
const bind_at_start binder;

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): parameter and argument lists
#define ZELM_FORWARD(name, result, parameters, arguments, bytes) \
  result ZELM_CALL name parameters                               \
      ZELM_FORWARDED_BODY(bound.operations, name, result, arguments)
ZELM_OPERATIONS(ZELM_FORWARD)
#undef ZELM_FORWARD
// NOLINTEND(bugprone-macro-parentheses)
