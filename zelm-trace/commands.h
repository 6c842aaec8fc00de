// The commands of zelm-trace, one file each, and what they share: the
// options, the exit statuses, the notes on standard error and the output.
#ifndef ZELM_TRACE_COMMANDS_H
#define ZELM_TRACE_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "zelm-trace/reading.h"

namespace zelm_trace {

// The exit statuses, as zelm-trace(1) gives them.
constexpr int exit_done = 0;        // the run passed; the file is written
constexpr int exit_unreadable = 1;  // the trace cannot be read, or the
                                    // output written
constexpr int exit_usage = 2;       // the command line is not one
constexpr int exit_not_passed = 3;  // report, page: the run did not pass
constexpr int exit_interrupted = 130;

struct command_options {
  std::string trace;
  std::uint64_t run = 0;  // 0: the last
  std::string output = "-";
  // The limit on the status waits of the program that made the run.
  std::int64_t wait_limit_us = default_wait_limit_us;
  bool all = false;  // report: every row of calls, not the first and last
  // record: the library to put the recorder in front of (none: the one the
  // program loads), and the program with its arguments (none: the one
  // beside zelm-trace). Its output is the name of the trace and the page.
  std::string library;
  std::vector<std::string> program;
};

int record_command(const command_options &options);
int report_command(const command_options &options);
int timeline_command(const command_options &options);
int page_command(const command_options &options);
int scenario_command(const command_options &options);

// The picture as text; `title` names the trace.
std::string timeline_svg(const reading &read, const std::string &title);
// The page of the options' trace, written to their output: the run's facts
// it shows. Throws read_error and file_error.
run_facts write_page(const command_options &options);

// A path as messages and pictures show it: one line of plain text.
std::string shown_path(const std::string &path);

// "ZW-2408-0117" as the program prints a serial: its characters, here with
// what is not printable ASCII shown as the trace shows it.
std::string serial_shown(const trace::device &entry);
// "1a5c 0003": a device's two type words, as the program prints them.
std::string type_words(const trace::device &entry);

// "2026-12-22T10:06:10+01:00" as "2026-12-22 10:06:10 +01:00": the date as
// the run's header gives it, never the reader's clock or zone.
std::string date_shown(const std::string &date);

// The ending as a class name of the picture and the page: "passed",
// "failed", "gave-up", "stopped", "crashed", "cut-short", "no-library".
const char *outcome_class(ending_kind kind);

// Each warning on standard error, and, for a file of several runs, which
// one the command took.
void note_runs(const command_options &options, const reading &read,
               const std::vector<std::string> &warnings);
// The command's output, never over the trace itself. Throws file_error.
void write_output(const command_options &options, const reading &read,
                  const std::string &text);
// "run 2 of 3" or "the one run"
std::string run_text(const reading &read);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_COMMANDS_H
