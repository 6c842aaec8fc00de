// The call trace's file: one line per call, each a monotonic time stamp, a
// space and the text the caller gives. The simulated library, the recorder
// and the test suite's traced pause all write through this code, so their
// lines share the format and the clock and interleave by whole lines.
#ifndef TRACE_TRACE_FILE_H
#define TRACE_TRACE_FILE_H

#ifdef __cplusplus
extern "C" {
#endif

// Appends a line to the file that ZELM_SIM_TRACE names; does nothing when
// it is unset. Used by the traced pause, which has no trace of its own.
void zelm_trace_write(const char *text);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

#include "outside/files.h"
#include "trace/call.h"
#include "trace/line.h"

namespace trace {

// What a writer says of itself in the header that opens each run it writes.
struct writer_facts {
  std::string writer;  // "simulator", "recorder"
  std::string library;  // the wheel library's file
  std::string library_version;
  bool library_loaded = true;  // false: `library` is only the path it was given
  // The program's file, where the one running is a copy of it; empty: the
  // one running.
  std::string program;
};

// "<seconds>.<microseconds>" of the monotonic clock.
std::string time_stamp();

// One trace file, opened for appending. Each line reaches the file in one
// write, so that several writers in one process never split a line.
class trace_file {
 public:
  // `who` starts every message on standard error ("zelm simulator"). A file
  // that cannot be opened at once (a pipe with no reader too) gets one
  // message; the trace then takes no lines. The file never takes standard
  // input, output or error, even when one of them is closed. A writer opens
  // its run with a header; the traced pause, which writes beside the
  // simulator, is given none.
  //
  // A writer traces only into a trace: the file it is given, by the
  // environment variable `variable`, is refused with one message, and takes
  // no lines, when it is the library being traced, a device (a name that
  // Windows takes as one too: nothing is opened then), or a file that is
  // not empty and does not begin with a run's header. A regular file, a
  // pipe or a socket will do.
  trace_file(const std::string &path, std::string who,
             const writer_facts *writer = nullptr, const char *variable = nullptr);
  ~trace_file();
  trace_file(const trace_file &) = delete;
  trace_file &operator=(const trace_file &) = delete;

  [[nodiscard]] bool is_open() const { return file_.is_open(); }
  // The first write that fails gets one message; later lines are still
  // tried, and none of it stops the caller. A pipe whose reader stops
  // reading holds the caller for 2 s at most; until the reader is seen to
  // take data again, lines that find the pipe full are lost.
  void write(std::string_view text);
  void write_call(const call &made) { write(call_line(made)); }
  // A line written where nothing may be allocated or locked (a handler of a
  // crash signal): `head` then `tail` after the time stamp, with the clock
  // and the descriptor's write alone. One write, but for a line too long
  // for the room the handler has; nothing is waited for or reported.
  void write_in_crash(std::string_view head, std::string_view tail) const noexcept;

 private:
  [[nodiscard]] std::string fault(const writer_facts &writer) const;
  void report(const char *what, const char *why) const;
  void failed(const char *why);

  std::string path_;
  std::string who_;
  outside::append_file file_;
  bool write_failure_reported_ = false;
};

// The process's trace for the environment variable `variable`: opened at the
// first call and never destroyed, so that a call from another library's
// exit handler still finds it. Null when the variable is unset.
trace_file *trace_from_environment(const char *variable, const char *who,
                                   const writer_facts *writer);

}  // namespace trace
#endif

#endif  // TRACE_TRACE_FILE_H
