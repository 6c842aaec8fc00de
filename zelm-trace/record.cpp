// zelm-trace record: the run of a program with the recorder in front of the
// wheel library it loads, then the run's page, in one step. The trace and
// the page are left side by side; the program's output is its own.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "outside/files.h"
#include "recorder/wheel_library.h"
#include "trace/process_facts.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/recorded_run.h"

namespace zelm_trace {

namespace {

#ifdef _WIN32
constexpr const char *program_name = "zelm-exerciser.exe";
constexpr const char *recorder_file = "ZELM.dll";
#else
constexpr const char *program_name = "zelm-exerciser";
constexpr const char *recorder_file = "libzelm.so";
#endif

void say(const std::string &line) {
  static_cast<void>(std::fprintf(stderr, "zelm-trace: %s\n", line.c_str()));
}

// The recorder of this installation: beside zelm-trace in the zip, in
// ZELM_RECORDER_FROM_BIN from it when installed, and in the build tree's
// lib/recorder.
std::string recorder_library() {
  const std::string here = own_folder() + path_separator;
  const std::string sep(1, path_separator);
  const std::vector<std::string> candidates = {
      here + "recorder" + sep + recorder_file,
      here + ZELM_RECORDER_FROM_BIN + sep + recorder_file,
      here + ".." + sep + "lib" + sep + "recorder" + sep + recorder_file,
  };
  const auto found = std::find_if(candidates.begin(), candidates.end(),
                                  [](const std::string &path) { return is_regular_file(path); });
  if (found != candidates.end()) return *found;
  throw record_error("the recorder is not installed with zelm-trace: no " +
                     shown_path(candidates[1]));
}

// Whether the library is a build of the recorder: the name every build
// exports is in its file. Its calls would come back to the recorder.
bool is_a_recorder(const std::string &library) {
  constexpr std::size_t largest = std::size_t{256} << 20U;
  try {
    return outside::read_whole_file(library, largest, "256 MiB")
               .find(recorder::recorder_marker) != std::string::npos;
  } catch (const outside::file_error &) {
    // The recorder in front says why it cannot use it.
    return false;
  }
}

// NAME.trace and NAME.html from the name given: NAME, or NAME with either
// suffix.
std::string stem_of(const std::string &name) {
  for (const std::string suffix : {".trace", ".html"})
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name.substr(0, name.size() - suffix.size());
  return name;
}

// "zelm-run-20261225-031738": the name of a run that nobody named, by the
// local date and time.
std::string run_name() {
  const std::string date = trace::local_date_time();  // 2026-12-25T03:17:38+00:00
  std::string name = "zelm-run-";
  for (std::size_t index = 0; index < date.size() && index < 19; ++index) {
    if (date[index] >= '0' && date[index] <= '9') name += date[index];
    if (date[index] == 'T') name += '-';
  }
  return name;
}

// A new, empty trace for a run that nobody named: NAME.trace (NAME-2.trace
// and on, where that is taken) in the first of the folders that takes one.
std::string new_trace() {
  const std::string name = run_name();
  std::string why;
  for (const std::string &folder : trace_folders()) {
    if (folder.empty()) continue;
    std::string stem = folder;
    if (stem.back() != path_separator) stem += path_separator;
    stem += name;
    std::string reason = "every name is taken";
    for (int number = 1; number < 100; ++number) {
      std::string path = stem;
      if (number > 1) path += "-" + std::to_string(number);
      path += ".trace";
      const creation made = create_new_file(path, reason);
      if (made == creation::made) return path;
      if (made == creation::failed) break;
    }
    if (!why.empty()) why += "; ";
    why += shown_path(folder);
    why += ": ";
    why += reason;
  }
  throw record_error("no folder to write the trace in: " +
                     (why.empty() ? std::string("none known") : why));
}

// The trace to record into: the one named, made if it is not there (a
// trace there is added to, as the recorder does), or a new one.
std::string trace_to_write(const std::string &name) {
  if (name.empty()) return new_trace();
  std::string why;
  std::string path = whole_path(stem_of(name) + ".trace");
  if (create_new_file(path, why) == creation::failed)
    throw record_error("'" + shown_path(path) + "': cannot write: " + why);
  return path;
}

int record(const command_options &options) {
  std::vector<std::string> command = options.program;
  if (command.empty()) command.push_back(own_folder() + path_separator + program_name);
  command[0] = program_file(command[0]);
  const std::string recorder = recorder_library();
  std::string library = options.library.empty()
                            ? library_loaded_by(command[0])
                            : whole_path(options.library);
  if (!is_regular_file(library))
    throw record_error("'" + shown_path(options.library) + "': no such library");
  if (same_file(library, recorder) || is_a_recorder(library))
    throw record_error("'" + shown_path(library) +
                       "' is the recorder, not the wheel's library (a copy left from "
                       "recording by hand?): put the wheel's own library in its place, "
                       "or name that with --library");
  say("the library: " + shown_path(library));
  const std::string trace = trace_to_write(options.output);
  say("the trace: " + shown_path(trace));
  const unsigned long long before = file_size(trace);

  const run_end end = run_recorded(command, {recorder, library, trace});

  static_cast<void>(std::fflush(stdout));
  static_cast<void>(std::fputc('\n', stderr));
  // cppcheck-suppress knownConditionTrueFalse ; the run wrote the file, or did not
  if (file_size(trace) == before) {
    if (before == 0) remove_file(trace);
    throw record_error("nothing was recorded: " + shown_path(command[0]) +
                       " made no call to the wheel library through the recorder");
  }
  command_options page;
  page.trace = trace;
  page.output = trace.substr(0, trace.size() - std::string(".trace").size()) + ".html";
  page.wait_limit_us = options.wait_limit_us;
  bool passed = false;
  std::string send_to;
  try {
    // As the page command writes it.
    const run_facts run = write_page(page);
    say(run.outcome.verdict);
    send_to = run.outcome.send_to;
    passed = run.passed();
  } catch (const read_error &error) {
    throw record_error("'" + shown_path(trace) + "': " + error.what());
  } catch (const file_error &error) {
    throw record_error("'" + shown_path(page.output) + "': " + error.what());
  }
  say("the page: " + shown_path(page.output));
  // What to do with it, as the page and the report say whom it goes to.
  say("open it in a web browser for what happened and what to do next. Send to: " +
      send_to);
  if (end.interrupted) return exit_interrupted;
  return passed ? exit_done : exit_not_passed;
}

}  // namespace

int record_command(const command_options &options) {
  try {
    return record(options);
  } catch (const record_error &error) {
    say(error.what());
  }
  return exit_unreadable;
}

}  // namespace zelm_trace
