// The simulated library's call trace: one line per call, appended to the file
// that ZELM_SIM_TRACE names. Other stand-ins of the test suite (the traced
// pause) write through the same code, so their lines share the format and the
// clock and interleave with the library's by whole lines.
#ifndef SIMULATOR_TRACE_H
#define SIMULATOR_TRACE_H

#ifdef __cplusplus
extern "C" {
#endif

// Appends "<seconds> <call_and_result>\n" to the trace, the seconds those of
// the monotonic clock with six decimals. Does nothing when ZELM_SIM_TRACE is
// unset; a trace file that cannot be opened gets one message on standard error
// and no lines.
void zelm_trace_write(const char *call_and_result);

#ifdef __cplusplus
}

#include <cstdio>
#include <string>
#include <string_view>

namespace zelm_sim {

// One trace file, opened for appending. Each line reaches the file in one
// write, so that several writers in one process never split a line.
class trace_file {
 public:
  // Reports on standard error when the file cannot be opened; the trace then
  // takes no lines.
  explicit trace_file(const std::string &path);
  ~trace_file();
  trace_file(const trace_file &) = delete;
  trace_file &operator=(const trace_file &) = delete;

  [[nodiscard]] bool is_open() const { return file_ != nullptr; }
  void write(std::string_view call_and_result);

 private:
  std::FILE *file_;
};

}  // namespace zelm_sim
#endif

#endif  // SIMULATOR_TRACE_H
