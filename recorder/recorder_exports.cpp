// The recorder's twelve exported C functions: each hands its call to the one
// recorder of the process, which forwards it to the library that
// ZELM_RECORD_LIBRARY names and traces it to ZELM_RECORD_TRACE.
#include <cstdio>
#include <cstdlib>

#include "escape.h"
#include "failed_call.h"
#include "recorder.h"
#include "trace_file.h"
#include "wheel_library.h"
#include "zelm.h"

namespace {

using zelm_recorder::recorder;

// A library that cannot be used gets one line on standard error; the calls
// then fail as those of a library with no wheel.
std::unique_ptr<zelm_recorder::wheel_library> library_from_environment() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *const path = std::getenv("ZELM_RECORD_LIBRARY");
  std::string reason = "ZELM_RECORD_LIBRARY names no library";
  if (path != nullptr && *path != '\0') {
    auto library = zelm_recorder::load_library(
        path, reinterpret_cast<const void *>(&::enumerate_wheels), reason);
    if (library) return library;
    // The loader's reason may repeat the path, raw.
    reason = "library '" + zelm_outside::escaped(path) + "' " +
             zelm_outside::escaped(reason);
  }
  static_cast<void>(std::fprintf(stderr, "zelm recorder: %s\n", reason.c_str()));
  return std::make_unique<zelm_recorder::no_library>();
}

zelm_recorder::trace_sink trace_from_environment() {
  zelm_trace::trace_file *const file =
      zelm_trace::trace_from_environment("ZELM_RECORD_TRACE", "zelm recorder");
  if (file == nullptr) return nullptr;
  return [file](const std::string &line) { file->write(line); };
}

// Made at the first call and never destroyed, as the simulator is.
recorder &the_recorder() {
  static auto *const instance =
      new recorder(library_from_environment(), trace_from_environment());
  return *instance;
}

// The call under way on this thread, if any. A real library that calls its
// own operations may reach them through these exports: such a call is the
// library's own business, not the program's, and goes to it untraced.
thread_local bool forwarding = false;

class forwarding_call {
 public:
  forwarding_call() { forwarding = true; }
  ~forwarding_call() { forwarding = false; }
  forwarding_call(const forwarding_call &) = delete;
  forwarding_call &operator=(const forwarding_call &) = delete;
};

}  // namespace

#define ZELM_RECORDER_EXPORT(name, result, parameters, arguments, bytes) \
  result ZELM_CALL name parameters {                                     \
    return zelm_contract::guarded<result>([&] {                             \
      recorder &instance = the_recorder();                               \
      if (forwarding || !instance.tracing())                             \
        return instance.real().name arguments;                           \
      const forwarding_call under_way;                                   \
      return instance.name arguments;                                    \
    });                                                                  \
  }
ZELM_OPERATIONS(ZELM_RECORDER_EXPORT)
#undef ZELM_RECORDER_EXPORT
