#include "trace.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zelm_sim {

namespace {

// "<seconds>.<microseconds> " of the monotonic clock.
std::string time_stamp() {
  const auto since_start =
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
  const long long micros = since_start.count();
  char text[32];
  static_cast<void>(std::snprintf(text, sizeof text, "%lld.%06lld ",
                                  micros / 1000000, micros % 1000000));
  return text;
}

}  // namespace

trace_file::trace_file(const std::string &path)
    : file_(std::fopen(path.c_str(), "a")) {
  if (file_ == nullptr) {
    // The library is called from one thread: its state has no lock either.
    static_cast<void>(std::fprintf(
        stderr, "zelm simulator: trace '%s': cannot open: %s\n", path.c_str(),
        std::strerror(errno)));  // NOLINT(concurrency-mt-unsafe)
    return;
  }
  // Unbuffered, every line goes out in the one fwrite that carries it whole:
  // a buffer could split a long line across two writes.
  static_cast<void>(std::setvbuf(file_, nullptr, _IONBF, 0));
}

trace_file::~trace_file() {
  if (file_ != nullptr) static_cast<void>(std::fclose(file_));
}

void trace_file::write(std::string_view call_and_result) {
  if (file_ == nullptr) return;
  std::string line = time_stamp();
  line.append(call_and_result);
  line.push_back('\n');
  // A line that does not reach the file has nowhere else to be reported:
  // the trace is the report.
  static_cast<void>(std::fwrite(line.data(), 1, line.size(), file_));
  static_cast<void>(std::fflush(file_));
}

}  // namespace zelm_sim

extern "C" void zelm_trace_write(const char *call_and_result) {
  // Callers are C functions: nothing may leave this one by exception.
  try {
    // Opened at the first line and kept to the end of the process; never
    // destroyed, so that a call from another library's exit handler still
    // finds it.
    static zelm_sim::trace_file *const trace = [] {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
      const char *path = std::getenv("ZELM_SIM_TRACE");
      return path == nullptr ? nullptr : new zelm_sim::trace_file(path);
    }();
    if (trace != nullptr && call_and_result != nullptr)
      trace->write(call_and_result);
  } catch (...) {
    // A line lost for want of memory is not worth stopping the caller for.
  }
}
