// The lines of a call trace, each kind's writer beside its reader. Every line
// is a time stamp, a space and one of:
//
//   run: format=2 writer=W version=V pid=P date=D platform="..."
//        program="..." library="..." library_version="..." shared=no|yes
//                                  the header that opens each run
//   <call>(<arguments>) = <result>[ -> <contents>][ !! <reason>]
//                                  a call and what it returned
//   calling: <call>(<arguments>)   a call about to be forwarded (recorder)
//   crash: <call>(<arguments>): <what>
//                                  the library crashed inside that call
//   no library: "<reason>"         the recorder could not use its library
//   Sleep(<milliseconds>)          a pause (the tests' traced pause)
//   gap: lines=N calls=C from=<stamp> reason="<reason>"
//                                  lines the writer could not write before
//                                  this one, C of them calls, the first at
//                                  <stamp>
//   child <pid>: <any line but a header>
//                                  a line of a process forked from the run's
//
// A trace is ASCII. Texts from outside (paths, serials, names) are written so
// that every value reads back as it was; zelm-trace(5) gives each form.
#ifndef TRACE_LINE_H
#define TRACE_LINE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trace/call.h"

namespace trace {

// The format the header's format= names; a trace without headers is of
// format 1, read as one run.
constexpr int format_version = 2;

struct run_header {
  int format = format_version;
  std::string writer;   // "simulator" or "recorder"
  std::string version;  // the writer's
  std::int64_t pid = 0;
  std::string date;      // local date and time: 2026-12-22T10:06:10+01:00
  std::string platform;  // the system the run was on
  std::string program;   // the program's path
  std::string library;   // the wheel library's path (the recorder's: the real one)
  std::string library_version;  // as its file says, where it says one
  bool shared = false;  // another writer had the file open when this one began
};

enum class line_kind : std::uint8_t {
  header,
  call,
  calling,
  crash,
  no_library,
  pause,
  gap,
};

// What a gap line says was lost before it.
struct gap_facts {
  std::uint64_t lines = 0;  // 1 or more
  std::uint64_t calls = 0;  // the lines of calls among them
  std::int64_t from_micros = 0;  // the first lost line's time stamp
};

struct line {
  line_kind kind = line_kind::call;
  std::uint64_t number = 0;  // from 1
  std::int64_t micros = 0;   // the time stamp, monotonic
  run_header header;
  // call: the whole call; calling and crash: the operation and arguments.
  trace::call call;
  std::uint32_t pause_ms = 0;
  gap_facts gap;
  std::string text;  // crash: what ended it; no library, gap: why
  // A line of a child process forked from the run's: the child's pid;
  // 0 for the run's own lines.
  std::int64_t process = 0;
};

// ---- Writers: the text after the time stamp -------------------------------

std::string call_text(const call &made);  // "<name>(<arguments>)"
std::string call_line(const call &made);
// The same, appended to `out`: a writer that keeps its buffer allocates
// nothing for a call's lines.
void append_call_text(std::string &out, const call &made);
void append_call_line(std::string &out, const call &made);
std::string calling_line(const call &made);
std::string crash_line(std::string_view call_text, std::string_view what);
std::string header_line(const run_header &header);
std::string no_library_line(std::string_view reason);
std::string pause_line(std::uint32_t milliseconds);
std::string gap_line(const gap_facts &gap, std::string_view reason);
// "child <pid>: ", before each line a forked process writes.
std::string child_prefix(std::int64_t pid);
// "<seconds>.<microseconds>"
std::string stamp_text(std::int64_t micros);
void append_stamp(std::string &out, std::int64_t micros);

// ---- The reader ---------------------------------------------------------------

// A line that is not a trace line: where and what.
class trace_error : public std::runtime_error {
 public:
  trace_error(std::uint64_t number, const std::string &reason);
  [[nodiscard]] std::uint64_t number() const { return number_; }
  [[nodiscard]] const std::string &reason() const { return reason_; }

 private:
  std::uint64_t number_;
  std::string reason_;
};

// One whole line, time stamp first and without its newline, read into `into`
// (whose storage is reused). Takes only what the writers write: each
// operation with its own arguments, a result of its kind, and numbers that
// the interface's types hold. Throws trace_error.
void parse_line(std::string_view text, std::uint64_t number, line &into);
// The time stamp alone, in microseconds; `after` gives where the rest of the
// line begins. Throws trace_error.
std::int64_t parse_stamp(std::string_view text, std::uint64_t number,
                         std::size_t &after);

// Whether `text`, a file's first bytes, begins a run's header line (after
// a UTF-8 byte-order mark, which the reader allows): a time stamp, then
// "run: format=". A file that does not is no trace to add a run to.
bool begins_with_header(std::string_view text);

// Printable ASCII as it is and other bytes as \xHH, at most `longest`
// characters: a piece of a line as a message shows it.
std::string shown(std::string_view text, std::size_t longest = 40);

}  // namespace trace

#endif  // TRACE_LINE_H
