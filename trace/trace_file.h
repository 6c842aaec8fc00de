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

#include <initializer_list>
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

// Where a writer's lines go, each made in room the trace keeps: the line's
// text is appended to what begin_line() gives, then end_line() sends it
// on. A writer that makes a line for each of millions of calls so copies
// and allocates nothing for it.
class line_writer {
 public:
  line_writer() = default;
  virtual ~line_writer() = default;
  line_writer(const line_writer &) = delete;
  line_writer &operator=(const line_writer &) = delete;

  virtual std::string &begin_line() = 0;
  // `kind` is what the line is.
  virtual void end_line(line_kind kind) = 0;
};

// One trace file, opened for appending. Each line reaches the file in one
// write, so that several writers in one process never split a line, and no
// line is left unfinished before another: a write that stops part-way (a
// file system that filled) has the rest of its line written first once the
// file takes bytes again, then a gap line for the lines lost meanwhile.
// Once a call, before the line written after the library ran, the
// descriptor is checked to lead to the file still (a library may close
// it, or take its number for a file of its own); a
// process forked from the one that opened the trace marks its lines as its
// own.
class trace_file final : public line_writer {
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
  ~trace_file() override;
  trace_file(const trace_file &) = delete;
  trace_file &operator=(const trace_file &) = delete;

  [[nodiscard]] bool is_open() const { return file_.is_open(); }
  // The first write that fails gets one message; later lines are still
  // tried, and none of it stops the caller. A pipe whose reader stops
  // reading holds the caller for 2 s at most; until the reader is seen to
  // take data again, lines that find the pipe full are lost. How many calls
  // went untraced is said once the trace takes lines again, or at the end.
  // `kind` is what the line is: the calls lost are counted.
  void write(std::string_view text, line_kind kind) {
    begin_line() += text;
    end_line(kind);
  }
  void write_call(const call &made) { write(call_line(made), line_kind::call); }
  // The room of the next line: the rest of an unfinished line and a gap's
  // line before it, then its time stamp (the clock read now) and, in a
  // forked child, its mark.
  std::string &begin_line() override;
  void end_line(line_kind kind) override;
  // A line written where nothing may be allocated or locked (a handler of a
  // crash signal): the pieces one after the other after the time stamp,
  // with the clock and the descriptor's write alone. One write, but for a
  // line too long for the room the handler has; nothing is waited for or
  // reported.
  void write_in_crash(std::initializer_list<std::string_view> pieces) const noexcept;

  // How many calls went untraced since the trace last took every line, said
  // on standard error if any did: at the process's end, or the trace's.
  void say_untraced();

 private:
  [[nodiscard]] std::string fault(const writer_facts &writer) const;
  void report(const char *what, const char *why) const;
  void failed(const std::string &why);
  [[nodiscard]] bool leads_to_file();
  void lost(line_kind kind, std::int64_t micros, const std::string &why);
  void caught_up();
  void start_child(std::int64_t pid);

  std::string path_;
  std::string who_;
  outside::append_file file_;
  bool write_failure_reported_ = false;
  bool open_again_reported_ = false;
  // The descriptor was taken and the file could not be opened again.
  bool stopped_ = false;
  std::int64_t opened_by_ = 0;  // the process that opened it
  std::int64_t child_ = 0;      // the forked process this writes for, or 0
  std::string child_prefix_;
  // The rest of a line a write left unfinished, and the gap since: the
  // lines lost, and their gap line's text.
  std::string unfinished_;
  gap_facts gap_;
  std::string gap_reason_;
  std::string gap_text_;
  std::uint64_t untraced_calls_ = 0;
  std::string untraced_why_;
  // The bytes of the line at hand and what goes before it, the room kept
  // from one line to the next; its time stamp; where the line starts.
  std::string bytes_;
  std::int64_t line_micros_ = 0;
  std::size_t line_starts_ = 0;
};

// The process's trace for the environment variable `variable`: opened at the
// first call and never destroyed, so that a call from another library's
// exit handler still finds it. Null when the variable is unset.
trace_file *trace_from_environment(const char *variable, const char *who,
                                   const writer_facts *writer);

}  // namespace trace
#endif

#endif  // TRACE_TRACE_FILE_H
