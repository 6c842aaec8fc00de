// The recorder's exported C functions: each hands its call to the one
// recorder of the process, which forwards it to the library that
// ZELM_RECORD_LIBRARY names and traces it to ZELM_RECORD_TRACE.
#include <cstdio>
#include <optional>
#include <string>

#include "contract/failed_call.h"
#include "interface/zelm.h"
#include "outside/escape.h"
#include "outside/files.h"
#include "recorder/crash_watch.h"
#include "recorder/recorder.h"
#include "recorder/wheel_library.h"
#include "trace/process_facts.h"
#include "trace/trace_file.h"

// Marks every build of the recorder (see recorder_marker).
extern "C" ZELM_EXPORT const char zelm_recorder_build[] = "zelm recorder";

namespace {

using recorder::forwarder;

// The real library, or why it cannot be used and its path as given.
struct real_library {
  std::unique_ptr<recorder::wheel_library> library;
  std::string file;
  std::string unusable;
};

// A path from the environment. On Windows a value in double quotes, as
// `set VAR="%CD%\ZELM-real.dll"` leaves it, means the path inside them: no
// Windows path holds a quote.
std::string path_from(std::string path) {
#ifdef _WIN32
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);
#endif
  return path;
}

// The line says what is wrong; the next one that it is the setup, which
// the program's "No ZELM Filter Wheels found" would put down to the wheel.
void say_unusable(const std::string &why) {
  static_cast<void>(std::fprintf(
      stderr,
      "zelm recorder: %s\n"
      "zelm recorder: that is the setup, not the wheel: every call fails as with no "
      "wheel attached (zelm-exerciser says \"No ZELM Filter Wheels found\"); "
      "ZELM_RECORD_LIBRARY must name the wheel's own library by its path, or record "
      "with \"zelm-trace record\", which sets the recorder up itself\n",
      why.c_str()));
}

// The trace ZELM_RECORD_TRACE names, or none: then nothing is recorded,
// and a line says so.
std::optional<std::string> named_trace() {
  const std::optional<std::string> named = outside::environment_value("ZELM_RECORD_TRACE");
  if (named) return path_from(*named);
  static_cast<void>(std::fputs(
      "zelm recorder: ZELM_RECORD_TRACE is not set: nothing is recorded; set it to "
      "the file to record into, or record with \"zelm-trace record\", which sets "
      "the recorder up itself\n",
      stderr));
  return std::nullopt;
}

std::string unusable_library(const std::string &path, const std::string &reason) {
  return "library '" + outside::echoed(path) + "' " + outside::echoed(reason);
}

// What is said of a library that was loaded but turns out to lead back here
// when it is called. Never destroyed: a call may come from an exit handler.
const std::string *loop_found = nullptr;

// A library that cannot be used gets one line on standard error, and the
// same in the trace; the calls then fail as those of a library with no
// wheel.
real_library library_from_environment() {
  const std::optional<std::string> value =
      outside::environment_value("ZELM_RECORD_LIBRARY");
  real_library real;
  real.unusable = "ZELM_RECORD_LIBRARY names no library";
  if (value && !value->empty()) {
    const std::string path = path_from(*value);
    real.file = path;
    std::string reason;
    real.library = recorder::load_library(path, reason);
    if (real.library) {
      real.file = real.library->file();
      real.unusable.clear();
      loop_found = new std::string(unusable_library(path, recorder::leads_back));
      return real;
    }
    // The loader's reason may repeat the path, raw.
    real.unusable = unusable_library(path, reason);
  }
  say_unusable(real.unusable);
  real.library = std::make_unique<recorder::no_library>();
  return real;
}

forwarder *new_recorder() {
  real_library real = library_from_environment();
  // Nothing is asked of a file that was not loaded: a device's name
  // (COM1) would be opened, and could hold the run for good.
  const bool loaded = real.unusable.empty();
  // zelm-trace record runs a copy of the program on Windows, and names the
  // program it copied.
  const trace::writer_facts facts{
      "recorder", real.file, loaded ? trace::file_version(real.file) : "", loaded,
      outside::environment_value("ZELM_RECORD_PROGRAM").value_or("")};
  const std::optional<std::string> trace_path = named_trace();
  // Never destroyed, as the recorder is not.
  trace::trace_file *const file =
      trace_path ? new trace::trace_file(*trace_path, "zelm recorder", &facts,
                                         "ZELM_RECORD_TRACE")
                 : nullptr;
  recorder::crash_watch *crashes = nullptr;
  if (file != nullptr) {
    if (!real.unusable.empty())
      file->write(trace::no_library_line(real.unusable), trace::line_kind::no_library);
    if (file->is_open() && real.unusable.empty()) {
      crashes = new recorder::crash_watch(*file);
      recorder::watch_crashes(*crashes);
    }
  }
  return new forwarder(std::move(real.library), file, crashes);
}

// The thread of the program's calls: the one that made the first. The
// program makes every call from one thread; a call from any other is the
// real library's own (a thread of its own that calls its operations by
// their exported names), and goes to it untraced.
thread_local bool program_thread = false;

// Made at the first call and never destroyed, as the simulator is.
forwarder &the_recorder() {
  static forwarder *const instance = [] {
    program_thread = true;
    return new_recorder();
  }();
  return *instance;
}

// The operations this thread is forwarding now, one bit each. A real
// library that calls its own operations may reach them through these
// exports: such a call, made while another is under way, is the library's
// own business and goes to it untraced. A call of an operation that this
// thread is already forwarding has come back round: the real library leads
// back into the recorder, and forwarding it again would never end.
thread_local unsigned forwarding = 0;

class forwarding_call {
 public:
  explicit forwarding_call(zelm_operation op)
      : before_(forwarding), bit_(1U << static_cast<unsigned>(op)) {
    forwarding |= bit_;
  }
  ~forwarding_call() { forwarding = before_; }
  forwarding_call(const forwarding_call &) = delete;
  forwarding_call &operator=(const forwarding_call &) = delete;

  [[nodiscard]] bool looped() const { return (before_ & bit_) != 0; }
  [[nodiscard]] bool nested() const { return before_ != 0; }

 private:
  unsigned before_;
  unsigned bit_;
};

// The loop is broken by failing the call. Found on the program's thread,
// it is said once, and every call from then on fails as with no wheel.
template <typename result>
result looped(forwarder &instance) {
  if (program_thread && !instance.given_up() && loop_found != nullptr) {
    say_unusable(*loop_found);
    instance.give_up(*loop_found);
  }
  return contract::failed_result<result>();
}

}  // namespace

#define ZELM_RECORDER_EXPORT(name, result, parameters, arguments, bytes) \
  result ZELM_CALL name parameters {                                     \
    return contract::guarded<result>([&] {                               \
      forwarder &instance = the_recorder();                              \
      const forwarding_call under_way(zelm_operation_##name);            \
      if (under_way.looped()) return looped<result>(instance);           \
      if (under_way.nested() || !program_thread || !instance.tracing())  \
        return instance.real().name arguments;                           \
      return instance.name arguments;                                    \
    });                                                                  \
  }
ZELM_OPERATIONS(ZELM_RECORDER_EXPORT)
#undef ZELM_RECORDER_EXPORT
