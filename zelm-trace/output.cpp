/*
 * Puts the facts of a trace and its chosen run into words, and sends results out. Notes go to
 * standard error, so they do not mix with a result written to standard output.
 */
#include <cstdio>

#include "outside/escape.h"
#include "zelm-trace/commands.h"

namespace zelm_trace {

std::string shown_path(const std::string &path) {
  return path == "-" ? "standard input" : outside::echoed(path);
}

std::string serial_shown(const trace::device &entry) {
  if (entry.null_serial) return "(null)";
  std::string text;
  for (const char32_t code : entry.serial) {
    if (code >= 0x20 && code < 0x7f) {
      text += static_cast<char>(code);
    } else {
      char escape[16];
      static_cast<void>(std::snprintf(escape, sizeof escape,
                                      code <= 0xFFFF ? "\\u%04x" : "\\U%08x",
                                      static_cast<unsigned>(code)));
      text += escape;
    }
  }
  if (entry.serial_cut) text += "...";
  return text;
}

std::string type_words(const trace::device &entry) {
  char text[24];
  static_cast<void>(
      std::snprintf(text, sizeof text, "%04x %04x", entry.type_id_1, entry.type_id_2));
  return text;
}

std::string date_shown(const std::string &date) {
  // Only the 25-character form with a numeric offset is split: YYYY-MM-DDTHH:MM:SS+HH:MM becomes
  // YYYY-MM-DD HH:MM:SS +HH:MM. Other text, such as a time ending in Z, is returned as it came.
  if (date.size() == 25 && date[10] == 'T' && (date[19] == '+' || date[19] == '-'))
    return date.substr(0, 10) + " " + date.substr(11, 8) + " " + date.substr(19);
  return date;
}

const char *outcome_class(ending_kind kind) {
  switch (family_of(kind)) {
    case ending_family::passed: return "passed";
    case ending_family::warnings: return "warnings";
    case ending_family::failed: return "failed";
    case ending_family::gave_up: return "gave-up";
    case ending_family::stopped: return "stopped";
    case ending_family::crashed: return "crashed";
    case ending_family::cut_short: return "cut-short";
    case ending_family::no_library: return "no-library";
  }
  // Reached only by a value outside the cases above; with no default there, a compiler can warn of
  // a family left out.
  return "";
}

std::string run_text(const reading &read) {
  if (read.runs == 1) return "its one run";
  return "run " + std::to_string(read.chosen) + " of " + std::to_string(read.runs);
}

void note_runs(const command_options &options, const reading &read,
               const std::vector<std::string> &warnings) {
  const std::string named = "zelm-trace: '" + shown_path(options.trace) + "': ";
  for (const std::string &warning : warnings)
    static_cast<void>(std::fprintf(stderr, "%s%s\n", named.c_str(), warning.c_str()));
  // run_number refuses 0, so a 0 here cannot have come from --run, and a run asked for by number
  // gets no such note.
  if (read.runs > 1 && options.run == 0)
    static_cast<void>(std::fprintf(
        stderr, "%sthe trace holds %llu runs: this is the last (--run N for another)\n",
        named.c_str(), static_cast<unsigned long long>(read.runs)));
}

void write_output(const command_options &options, const reading &read,
                  const std::string &text) {
  output_file out(options.output, read.input);
  out.write(text);
  out.close();
}

}  // namespace zelm_trace
