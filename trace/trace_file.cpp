#include "trace/trace_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "cmake/zelm_version.h"
#include "outside/escape.h"
#include "trace/line.h"
#include "trace/process_facts.h"

namespace trace {

namespace {

// How long a pipe whose reader has stopped taking lines may hold the run.
constexpr int reader_seconds = 2;

// A count's digits into `out` (room for 20), with nothing a crash's handler
// may not call.
std::size_t put_digits(char *out, long long value) noexcept {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  std::size_t size = 0;
  while (count > 0) out[size++] = digits[--count];
  return size;
}

// The time stamp and its space, as time_stamp() writes them, into `out`
// (room for 32): the same clock, read without the library's help.
std::size_t crash_stamp(char *out) noexcept {
#ifdef _WIN32
  const long long micros =
      std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count();
#else
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long micros =
      static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
#endif
  std::size_t size = put_digits(out, micros / 1000000);
  out[size++] = '.';
  long long fraction = micros % 1000000;
  for (std::size_t index = 6; index > 0; --index) {
    out[size + index - 1] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  size += 6;
  out[size++] = ' ';
  return size;
}

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every trace the process has open, for what is said at its end. Never
// destroyed: a call from another library's exit handler may still write.
std::vector<trace_file *> &open_traces() {
  static auto *const traces = new std::vector<trace_file *>;
  return *traces;
}

void say_untraced_at_exit() {
  for (trace_file *const trace : open_traces()) trace->say_untraced();
}

std::string counted(std::uint64_t count, const char *one, const char *more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

}  // namespace

std::string time_stamp() { return stamp_text(now_micros()); }

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call
trace_file::trace_file(const std::string &path, std::string who,
                       const writer_facts *writer, const char *variable)
    : path_(path), who_(std::move(who)), file_(path, reader_seconds) {
  if (writer != nullptr) {
    const std::string why = fault(*writer);
    if (!why.empty()) {
      file_.close();
      static_cast<void>(std::fprintf(
          stderr, "%s: trace '%s'%s%s%s: refused: %s\n", who_.c_str(),
          outside::echoed(path_).c_str(), variable == nullptr ? "" : " (",
          variable == nullptr ? "" : variable, variable == nullptr ? "" : ")",
          why.c_str()));
      return;
    }
  }
  if (!file_.is_open()) {
    report("cannot open", file_.open_failure().c_str());
    return;
  }
  static const bool said_at_exit = std::atexit(say_untraced_at_exit) == 0;
  static_cast<void>(said_at_exit);
  open_traces().push_back(this);
  watch_forks();
  opened_by_ = process_id();
  if (writer == nullptr) return;
  run_header header;
  // Another writer already in the file: both runs' lines will mix, and the
  // header says so for the reader, the message for whoever runs this.
  header.shared = !file_.take_alone();
  if (header.shared)
    report("another writer is writing into it", "their lines will mix");
  header.writer = writer->writer;
  header.version = ZELM_VERSION;
  header.pid = process_id();
  header.date = local_date_time();
  header.platform = platform_name();
  header.program = writer->program.empty() ? program_path() : writer->program;
  header.library = writer->library;
  header.library_version = writer->library_version;
  write(header_line(header), line_kind::header);
}

trace_file::~trace_file() {
  say_untraced();
  std::vector<trace_file *> &traces = open_traces();
  traces.erase(std::remove(traces.begin(), traces.end(), this), traces.end());
}

// Why a writer may not trace into the file it was given, or "". A device's
// name was not even opened (Windows); the rest is what the open found.
std::string trace_file::fault(const writer_facts &writer) const {
  std::string device = outside::device_name_fault(path_);
  if (!device.empty()) return device;
  // A library in use may refuse to be opened for writing (Windows): it is
  // then told by its path.
  const outside::file_identity given =
      file_.is_open() ? file_.identity() : outside::identity_of(path_);
  if (writer.library_loaded && !writer.library.empty() &&
      given.same(outside::identity_of(writer.library)))
    return "the library being traced";
  if (!file_.is_open()) return "";
  using kind = outside::append_file::kind;
  if (file_.file_kind() == kind::device) return "a device, not a file or a pipe";
  if (file_.file_kind() != kind::regular || file_.regular_size() == 0) return "";
  // A stamp of 13 digits and six decimals, its space and "run: format=",
  // after a byte-order mark, fit.
  constexpr std::size_t header_start = 64;
  try {
    if (begins_with_header(file_.leading_bytes(path_, header_start))) return "";
    return "not a trace (it does not begin with a run's header)";
  } catch (const outside::file_error &error) {
    return std::string("not known to be a trace (") + error.what() + ")";
  }
}

void trace_file::write_in_crash(
    std::initializer_list<std::string_view> pieces) const noexcept {
  if (!file_.is_open() || stopped_) return;
  // The rest of an unfinished line, and the gap since, go first.
  if (!unfinished_.empty()) file_.append_in_crash(unfinished_.data(), unfinished_.size());
  char prefix[32];
  std::size_t prefix_size = 0;
  const std::int64_t forked = forked_process();
  if (forked != 0 && forked != opened_by_) {
    constexpr char child[] = "child ";
    std::memcpy(prefix, child, sizeof child - 1);
    prefix_size = sizeof child - 1;
    prefix_size += put_digits(prefix + prefix_size, forked);
    prefix[prefix_size++] = ':';
    prefix[prefix_size++] = ' ';
  }
  char line[1024];
  if (gap_.lines > 0) {
    const std::size_t stamp_size = crash_stamp(line);
    file_.append_in_crash(line, stamp_size);
    file_.append_in_crash(prefix, prefix_size);
    file_.append_in_crash(gap_text_.data(), gap_text_.size());
    file_.append_in_crash("\n", 1);
  }
  std::size_t size = crash_stamp(line);
  std::memcpy(line + size, prefix, prefix_size);
  size += prefix_size;
  const std::size_t whole = std::accumulate(
      pieces.begin(), pieces.end(), size + 1,
      [](std::size_t sum, std::string_view piece) { return sum + piece.size(); });
  if (whole <= sizeof line) {
    for (const std::string_view piece : pieces) {
      std::memcpy(line + size, piece.data(), piece.size());
      size += piece.size();
    }
    line[size++] = '\n';
    file_.append_in_crash(line, size);
    return;
  }
  file_.append_in_crash(line, size);
  for (const std::string_view piece : pieces) file_.append_in_crash(piece.data(), piece.size());
  file_.append_in_crash("\n", 1);
}

void trace_file::report(const char *what, const char *why) const {
  // One fprintf: the message reaches standard error whole.
  static_cast<void>(std::fprintf(stderr, "%s: trace '%s': %s: %s\n",
                                 who_.c_str(),
                                 outside::echoed(path_).c_str(), what, why));
}

std::string &trace_file::begin_line() {
  const std::int64_t forked = forked_process();
  if (forked != child_ && forked != opened_by_) start_child(forked);
  line_micros_ = now_micros();
  // What must go before the line: the rest of an unfinished one, then the
  // gap line, stamped as the line is.
  std::string &bytes = bytes_;
  bytes.clear();
  if (!unfinished_.empty()) bytes += unfinished_;
  if (gap_.lines > 0) {
    append_stamp(bytes, line_micros_);
    bytes += ' ';
    bytes += child_prefix_;
    bytes += gap_text_;
    bytes += '\n';
  }
  line_starts_ = bytes.size();
  append_stamp(bytes, line_micros_);
  bytes += ' ';
  if (!child_prefix_.empty()) bytes += child_prefix_;
  return bytes;
}

void trace_file::end_line(line_kind kind) {
  if (!file_.is_open()) return;
  const std::int64_t micros = line_micros_;
  // The descriptor is looked at once per call, before the line written
  // after the library ran: a note of a call about to be made follows the
  // program's own code, and the call's line the library's.
  if (stopped_ || (kind != line_kind::calling && !leads_to_file())) {
    lost(kind, micros, "its descriptor was taken");
    return;
  }
  std::string &bytes = bytes_;
  const std::size_t line_starts = line_starts_;
  bytes += '\n';
  std::size_t written = 0;
  std::string why;
  if (file_.append(bytes, written, why)) {
    if (line_starts > 0) caught_up();
    return;
  }
  failed(why);
  if (written <= unfinished_.size()) {
    unfinished_.erase(0, written);
  } else if (written < line_starts) {
    // The gap line is the one left unfinished: its lines are told.
    unfinished_ = bytes.substr(written, line_starts - written);
    gap_ = {};
  } else {
    // The line itself went in part: it is late, not lost.
    unfinished_ = bytes.substr(written);
    gap_ = {};
    return;
  }
  lost(kind, micros, why);
}

void trace_file::failed(const std::string &why) {
  if (write_failure_reported_) return;
  write_failure_reported_ = true;
  // The library is called from one thread: its state has no lock either.
  report("cannot write", why.c_str());
}

// The descriptor no longer leading to the file: opened again, or the trace
// stops.
bool trace_file::leads_to_file() {
  if (file_.still_the_file()) return true;
  constexpr const char *taken = "its descriptor no longer leads to it (closed, or taken for "
                                "another file)";
  std::string why;
  if (file_.open_again(path_, why)) {
    if (!open_again_reported_) report(taken, "opened again");
    open_again_reported_ = true;
    return true;
  }
  stopped_ = true;
  report((std::string(taken) + ", and it cannot be opened again (" + why + ")").c_str(),
         "the trace stops here");
  return false;
}

void trace_file::lost(line_kind kind, std::int64_t micros, const std::string &why) {
  if (gap_.lines == 0) {
    gap_.from_micros = micros;
    gap_text_.clear();
    gap_reason_ = why;
  }
  ++gap_.lines;
  if (kind == line_kind::call) {
    ++gap_.calls;
    if (untraced_calls_++ == 0) untraced_why_ = why;
  }
  gap_text_ = gap_line(gap_, gap_reason_);
}

void trace_file::caught_up() {
  unfinished_.clear();
  gap_ = {};
  say_untraced();
}

void trace_file::say_untraced() {
  if (untraced_calls_ == 0) return;
  report(counted(untraced_calls_, "call went untraced", "calls went untraced").c_str(),
         untraced_why_.c_str());
  untraced_calls_ = 0;
}

// The first line of a process forked from the one that opened the trace:
// its lines are its own from here on, and what the other left unwritten is
// the other's.
void trace_file::start_child(std::int64_t pid) {
  child_ = pid;
  child_prefix_ = child_prefix(pid);
  unfinished_.clear();
  gap_ = {};
  untraced_calls_ = 0;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call
trace_file *trace_from_environment(const char *variable, const char *who,
                                   const writer_facts *writer) {
  // Never destroyed: see the header.
  static auto *const traces = new std::map<std::string, trace_file *>;
  const auto found = traces->find(variable);
  if (found != traces->end()) return found->second;
  const std::optional<std::string> path = outside::environment_value(variable);
  trace_file *const trace =
      path ? new trace_file(*path, who, writer, variable) : nullptr;
  (*traces)[variable] = trace;
  return trace;
}

}  // namespace trace

extern "C" void zelm_trace_write(const char *text) {
  // Callers are C functions: nothing may leave this one by exception.
  try {
    trace::trace_file *const trace =
        trace::trace_from_environment("ZELM_SIM_TRACE", "zelm simulator",
                                           nullptr);
    if (trace != nullptr && text != nullptr) trace->write(text, trace::line_kind::pause);
  } catch (...) {
    // A line lost for want of memory is not worth stopping the caller for.
  }
}
