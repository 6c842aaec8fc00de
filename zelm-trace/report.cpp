// zelm-trace report: the run as text, the answer first: the verdict, then
// the checks, the motions and the calls.
#include <cstdio>

#include "outside/escape.h"
#include "zelm-trace/commands.h"

namespace zelm_trace {

namespace {

std::string padded(std::string text, std::size_t width, bool right = false) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

const char *result_word(check_result result) {
  switch (result) {
    case check_result::passed: return "passed";
    case check_result::failed: return "FAILED";
    case check_result::warning: return "warning";
    case check_result::not_reached: return "not reached";
  }
  return "";
}

std::string end_text(const motion &done, std::int64_t limit_us) {
  switch (done.end) {
    case motion_end::ended: return done.homing ? "homing cleared" : "moving cleared";
    case motion_end::gave_up: return "still set at the " + limit_text(limit_us) + " limit";
    case motion_end::read_failed: return "a status read failed";
    case motion_end::stopped: return "the run was stopped";
    case motion_end::crashed: return "the library crashed";
    case motion_end::cut_short: return "the trace ends";
    case motion_end::refused:
      return std::string(done.homing ? "home_zelm" : "move_zelm") + " returned " +
             std::to_string(done.result);
  }
  return "";
}

// Control bytes as \xHH, so that a text stays one line of the report.
std::string one_line(const std::string &text) {
  std::string out;
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7f)
      outside::append_hex(out, code);
    else
      out += byte;
  }
  return out;
}

std::string optional_position(const std::optional<std::int16_t> &position) {
  return position ? std::to_string(*position) : "-";
}

// The verdict, the program's message, and which run of which trace.
std::string summary(const reading &read, const command_options &options) {
  const run_facts &run = read.run;
  // The verdict may quote what a library said: one line, whatever it holds.
  std::string out = one_line(run.outcome.verdict) + "\n";
  if (!run.outcome.message.empty())
    out += "The program ended with \"" + run.outcome.message + "\".\n";
  out += "From " + run_text(read) + " of '" + shown_path(options.trace) + "'";
  if (run.header) {
    out += ": " + run.header->date + ", the " + run.header->writer + " " +
           run.header->version + " on " + outside::escaped(run.header->platform);
  }
  out += "; " + std::to_string(run.calls) + (run.calls == 1 ? " call" : " calls") +
         " in " + duration_text(run.end_us - run.start_us) + ".\n";
  return out;
}

std::string description_text(const wheel_description &description) {
  const auto id = static_cast<std::uint8_t>(description.wheel_id);
  const bool printable = id >= 0x20 && id < 0x7f;
  char text[160];
  static_cast<void>(std::snprintf(
      text, sizeof text,
      "  firmware V%d.%d.%d, %d filter positions, wheel id %s%c%s, centering offset %d\n",
      description.firmware_major, description.firmware_minor,
      description.firmware_revision, description.filter_count, printable ? "'" : "",
      printable ? static_cast<char>(id) : '?', printable ? "'" : "",
      description.centering_offset));
  return text;
}

std::string wheel_text(const run_facts &run) {
  std::string out = "\nWheel\n";
  if (!run.devices.empty()) {
    const trace::device &first = run.devices.front();
    out += "  serial " + serial_shown(first) + ", type " + type_words(first);
    if (run.devices.size() > 1)
      out += " (the first of " + std::to_string(run.devices.size()) +
             (run.devices_cut ? " and more" : "") + " wheels listed)";
    out += "\n";
  } else {
    out += "  none listed\n";
  }
  if (run.description) out += description_text(*run.description);
  return out;
}

std::string checks_text(const run_facts &run) {
  std::string out = "\nChecks\n";
  for (const check &done : run.checks) {
    const char *word = result_word(done.result);
    out += "  " + padded(word, 12) + done.name + ": " + done.why + "\n";
  }
  return out;
}

std::string motions_text(const run_facts &run, std::int64_t limit_us) {
  std::string out = "\nMotions\n";
  if (run.motions.empty()) return out + "  none\n";
  const bool pauses = run.pauses > 0;
  out += "  " + padded("motion", 14) + padded("target", 7, true) +
         padded("before", 8, true) + padded("after", 7, true) +
         padded("duration", 10, true) + padded("reads", 8, true) +
         (pauses ? padded("pauses", 8, true) : "") + "  ended\n";
  for (const motion &done : run.motions) {
    out += "  " + padded(done.homing ? "homing" : "move to " + std::to_string(done.target), 14) +
           padded(done.homing ? "-" : std::to_string(done.target), 7, true) +
           padded(optional_position(done.position_before), 8, true) +
           padded(optional_position(done.position_after), 7, true) +
           padded(done.end == motion_end::refused ? "-" : duration_text(done.duration_us()),
                  10, true) +
           padded(std::to_string(done.reads), 8, true) +
           (pauses ? padded(std::to_string(done.pauses), 8, true) : "") + "  " +
           end_text(done, limit_us) + "\n";
  }
  return out;
}

std::string violations_text(const run_facts &run) {
  if (run.violations.empty()) return "";
  std::string out = "\nCalls that break the contract\n";
  for (const std::string &violation : run.violations) out += "  " + violation + "\n";
  return out;
}

std::string calls_text(const run_facts &run) {
  std::string out = "\nCalls (time in seconds from the run's first line)\n";
  std::size_t call_width = 4;
  for (const call_row &row : run.rows) call_width = std::max(call_width, row.call.size());
  call_width = std::min<std::size_t>(call_width, 60);
  out += "  " + padded("line", 8, true) + padded("time", 10, true) + "  " +
         padded("call", call_width) + "  " + padded("result", 7) +
         padded("times", 9, true) + "  shows\n";
  for (const call_row &row : run.rows) {
    std::string line = "  " + padded(std::to_string(row.line), 8, true) +
                       padded(seconds_text(row.time_us - run.start_us), 10, true) +
                       "  " + padded(row.call, call_width) + "  " +
                       padded(row.result, 7) +
                       padded(std::to_string(row.count), 9, true) + "  " + row.shows;
    if (!row.fault.empty()) line += "  !! " + row.fault;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace

int report_command(const command_options &options) {
  const reading read = read_run(options, false);
  const run_facts &run = read.run;
  const std::string out = summary(read, options) + wheel_text(run) + checks_text(run) +
                          motions_text(run, options.wait_limit_us) + violations_text(run) +
                          calls_text(run);
  note_runs(options, read, read.warnings);
  write_output(options, read, out);
  return run.passed() ? exit_done : exit_not_passed;
}

}  // namespace zelm_trace
