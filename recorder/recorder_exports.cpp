// The recorder's twelve exported C functions: each hands its call to the one
// recorder of the process, which forwards it to the library that
// ZELM_RECORD_LIBRARY names and traces it to ZELM_RECORD_TRACE.
#include <cstdio>
#include <cstdlib>

#include "escape.h"
#include "failed_call.h"
#include "recorder.h"
#include "process_facts.h"
#include "trace_file.h"
#include "wheel_library.h"
#include "zelm.h"

namespace {

using zelm_recorder::recorder;

// The real library, or why it cannot be used and its path as given.
struct real_library {
  std::unique_ptr<zelm_recorder::wheel_library> library;
  std::string file;
  std::string unusable;
};

// A library that cannot be used gets one line on standard error, and the
// same in the trace; the calls then fail as those of a library with no
// wheel.
real_library library_from_environment() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *const path = std::getenv("ZELM_RECORD_LIBRARY");
  real_library real;
  real.unusable = "ZELM_RECORD_LIBRARY names no library";
  if (path != nullptr && *path != '\0') {
    real.file = path;
    std::string reason;
    real.library = zelm_recorder::load_library(
        path, reinterpret_cast<const void *>(&::enumerate_wheels), reason);
    if (real.library) {
      real.file = real.library->file();
      real.unusable.clear();
      return real;
    }
    // The loader's reason may repeat the path, raw.
    real.unusable = "library '" + zelm_outside::escaped(path) + "' " +
                    zelm_outside::escaped(reason);
  }
  static_cast<void>(
      std::fprintf(stderr, "zelm recorder: %s\n", real.unusable.c_str()));
  real.library = std::make_unique<zelm_recorder::no_library>();
  return real;
}

recorder *new_recorder() {
  real_library real = library_from_environment();
  const zelm_trace::writer_facts facts{"recorder", real.file,
                                       zelm_trace::file_version(real.file)};
  zelm_trace::trace_file *const file = zelm_trace::trace_from_environment(
      "ZELM_RECORD_TRACE", "zelm recorder", &facts);
  zelm_recorder::trace_sink sink;
  if (file != nullptr) {
    if (!real.unusable.empty())
      file->write(zelm_trace::no_library_line(real.unusable));
    sink = [file](const std::string &line) { file->write(line); };
  }
  return new recorder(std::move(real.library), std::move(sink));
}

// Made at the first call and never destroyed, as the simulator is.
recorder &the_recorder() {
  static recorder *const instance = new_recorder();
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
