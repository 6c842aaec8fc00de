#include "trace/trace_file.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "cmake/zelm_version.h"
#include "outside/escape.h"
#include "trace/line.h"
#include "trace/process_facts.h"

namespace trace {

namespace {

// How long a pipe whose reader has stopped taking lines may hold the run.
constexpr int reader_seconds = 2;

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
  char digits[24];
  std::size_t count = 0;
  long long seconds = micros / 1000000;
  do {
    digits[count++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds > 0);
  std::size_t size = 0;
  while (count > 0) out[size++] = digits[--count];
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

}  // namespace

std::string time_stamp() {
  return stamp_text(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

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
          outside::escaped(path_).c_str(), variable == nullptr ? "" : " (",
          variable == nullptr ? "" : variable, variable == nullptr ? "" : ")",
          why.c_str()));
      return;
    }
  }
  if (!file_.is_open()) {
    report("cannot open", file_.open_failure().c_str());
    return;
  }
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
  write(header_line(header));
}

trace_file::~trace_file() = default;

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

void trace_file::write_in_crash(std::string_view head,
                                std::string_view tail) const noexcept {
  if (!file_.is_open()) return;
  char line[1024];
  std::size_t size = crash_stamp(line);
  if (size + head.size() + tail.size() + 1 <= sizeof line) {
    std::memcpy(line + size, head.data(), head.size());
    size += head.size();
    std::memcpy(line + size, tail.data(), tail.size());
    size += tail.size();
    line[size++] = '\n';
    file_.append_in_crash(line, size);
    return;
  }
  file_.append_in_crash(line, size);
  file_.append_in_crash(head.data(), head.size());
  file_.append_in_crash(tail.data(), tail.size());
  file_.append_in_crash("\n", 1);
}

void trace_file::report(const char *what, const char *why) const {
  // One fprintf: the message reaches standard error whole.
  static_cast<void>(std::fprintf(stderr, "%s: trace '%s': %s: %s\n",
                                 who_.c_str(),
                                 outside::escaped(path_).c_str(), what, why));
}

void trace_file::write(std::string_view text) {
  if (!file_.is_open()) return;
  std::string line = time_stamp();
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');
  std::string why;
  if (!file_.append(line, why)) failed(why.c_str());
}

void trace_file::failed(const char *why) {
  if (write_failure_reported_) return;
  write_failure_reported_ = true;
  // The library is called from one thread: its state has no lock either.
  report("cannot write", why);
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
    if (trace != nullptr && text != nullptr) trace->write(text);
  } catch (...) {
    // A line lost for want of memory is not worth stopping the caller for.
  }
}
