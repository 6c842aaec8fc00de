// zelm-trace: reads a call trace of the wheel library, the recorder's or the
// simulator's, and shows the run it holds: as a report, a picture, a page
// to send, or a scenario that replays it on the simulator.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmake/zelm_version.h"
#include "outside/escape.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/interrupt_tool.h"

#ifdef _WIN32
#include "platform/windows/console_hold.h"
#include "platform/windows/wide_text.h"
#endif

namespace {

using zelm_trace::command_options;

int run(int (*command)(const command_options &), const command_options &options) {
  try {
    return command(options);
  } catch (const zelm_trace::read_error &error) {
    static_cast<void>(std::fprintf(stderr, "zelm-trace: '%s': %s\n",
                                   zelm_trace::shown_path(options.trace).c_str(), error.what()));
  } catch (const zelm_trace::file_error &error) {
    const std::string named =
        options.output == "-" ? "standard output" : zelm_trace::shown_path(options.output);
    static_cast<void>(
        std::fprintf(stderr, "zelm-trace: '%s': %s\n", named.c_str(), error.what()));
  } catch (const std::bad_alloc &) {
    static_cast<void>(std::fprintf(stderr, "zelm-trace: '%s': too large to hold in memory\n",
                                   zelm_trace::shown_path(options.trace).c_str()));
  } catch (const std::exception &error) {
    static_cast<void>(std::fprintf(stderr, "zelm-trace: '%s': %s\n",
                                   zelm_trace::shown_path(options.trace).c_str(), error.what()));
  }
  return zelm_trace::exit_unreadable;
}

// How many edits (a character added, taken, changed, or two swapped) make
// one word the other, letters of either case alike.
std::size_t edits_between(std::string_view one, std::string_view other) {
  const auto same = [](char left, char right) {
    return std::tolower(static_cast<unsigned char>(left)) ==
           std::tolower(static_cast<unsigned char>(right));
  };
  std::vector<std::vector<std::size_t>> edits(one.size() + 1,
                                              std::vector<std::size_t>(other.size() + 1));
  for (std::size_t i = 0; i <= one.size(); ++i) edits[i][0] = i;
  for (std::size_t j = 0; j <= other.size(); ++j) edits[0][j] = j;
  for (std::size_t i = 1; i <= one.size(); ++i) {
    for (std::size_t j = 1; j <= other.size(); ++j) {
      const std::size_t changed = same(one[i - 1], other[j - 1]) ? 0 : 1;
      std::size_t least = std::min({edits[i - 1][j] + 1, edits[i][j - 1] + 1,
                                    edits[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && same(one[i - 1], other[j - 2]) &&
          same(one[i - 2], other[j - 1]))
        least = std::min(least, edits[i - 2][j - 2] + 1);
      edits[i][j] = least;
    }
  }
  return edits[one.size()][other.size()];
}

// The first argument, when it is a word that names no command of `names`:
// what to say of it, with the nearest command where one is near. Empty
// otherwise.
std::string not_a_command(int argc, char **argv, const std::vector<std::string> &names) {
  if (argc < 2 || argv[1][0] == '-') return "";
  const std::string_view given = argv[1];
  if (std::find(names.begin(), names.end(), given) != names.end()) return "";
  const std::string named = "'" + outside::echoed(given) + "' is not a command: ";
  // Too long to be a misspelling: no near command worth the work.
  if (given.size() <= 32) {
    const std::string *nearest = nullptr;
    std::size_t least = 3;  // more edits than that is another word
    for (const std::string &name : names) {
      const std::size_t edits = edits_between(given, name);
      if (edits < least) {
        least = edits;
        nearest = &name;
      }
    }
    if (nearest != nullptr) return named + "did you mean '" + *nearest + "'?";
  }
  std::string all = named + "the commands are ";
  for (std::size_t index = 0; index < names.size(); ++index)
    all += std::string(index == 0 ? "" : index + 1 == names.size() ? " and " : ", ") +
           names[index];
  return all;
}

// --run: a whole number from 1, in decimal digits.
std::optional<std::uint64_t> run_number(const std::string &text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto value = static_cast<std::uint64_t>(digit - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - value) / 10)
      return std::nullopt;
    number = number * 10 + value;
  }
  if (number == 0) return std::nullopt;
  return number;
}

// --wait-limit: seconds, from a millisecond to a day, to the microsecond.
constexpr double shortest_limit_s = 0.001;
constexpr double longest_limit_s = 86400;

std::optional<std::int64_t> limit_us(const std::string &text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0)
    return std::nullopt;
  char *end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) ||
      seconds < shortest_limit_s || seconds > longest_limit_s)
    return std::nullopt;
  return std::llround(seconds * 1e6);
}

// The options given as text, read into the command's once the line parsed:
// each out of its range is refused in one line. False after saying so.
bool take_options(const std::string &run, const std::string &limit,
                  command_options &options) {
  const auto refuse = [](const char *option, const std::string &text, const char *why) {
    static_cast<void>(std::fprintf(stderr, "zelm-trace: %s '%s' %s\n", option,
                                   outside::echoed(text).c_str(), why));
    return false;
  };
  if (!run.empty()) {
    const std::optional<std::uint64_t> number = run_number(run);
    if (!number) return refuse("--run", run, "is not a run number: runs count from 1");
    options.run = *number;
  }
  if (!limit.empty()) {
    const std::optional<std::int64_t> us = limit_us(limit);
    if (!us)
      return refuse("--wait-limit", limit,
                    "is not a limit from 0.001 to 86400 seconds (a day)");
    options.wait_limit_us = *us;
  }
  return true;
}

int command_line(int argc, char **argv) {
  zelm_trace::watch_interrupts();
  CLI::App app{
      "zelm-trace: reads a call trace of the wheel library and shows the run it "
      "holds.\nThe trace is a file the recorder or the simulator wrote, a page "
      "zelm-trace made, or - for standard input.",
      "zelm-trace"};
  app.set_version_flag("--version", "zelm-trace " ZELM_VERSION);
  // The same command line on every platform: on Windows, a path that
  // starts with / is a path too, not an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 the run passed (record, report, page) or the file is written; "
      "1 the trace cannot be read or the output written, or nothing could be "
      "recorded; 2 the command line is wrong; 3 the run did not pass (record, report, "
      "page); 130 interrupted.");

  command_options options;
  // Read from text once the line is parsed, each refused out of its range.
  std::string run_given;
  std::string limit_given;
  struct command {
    const char *name;
    const char *help;
    int (*entry)(const command_options &);
    const char *output_help;
    bool output_required;
  };
  const command commands[] = {
      {"report", "the run as text: the verdict, the checks, the motions, the calls",
       zelm_trace::report_command, "the file to write (default -, standard output)", false},
      {"timeline", "the run as an SVG picture of the wheel's position and flags",
       zelm_trace::timeline_command, "the SVG file to write; - for standard output", true},
      {"page", "the run as one HTML page to read and send, the trace inside it",
       zelm_trace::page_command, "the HTML file to write; - for standard output", true},
      {"scenario", "a simulator scenario (JSON) that replays the run",
       zelm_trace::scenario_command, "the file to write (default -, standard output)",
       false},
  };
  int (*chosen)(const command_options &) = nullptr;
  for (const command &each : commands) {
    CLI::App *sub = app.add_subcommand(each.name, each.help);
    sub->add_option("TRACE", options.trace,
                    "the trace: a file, a page zelm-trace made, or - for standard input")
        ->required();
    sub->add_option("--run", run_given,
                    "the run to read, counting from 1 (default: the last)")
        ->type_name("N");
    sub->add_option("--wait-limit", limit_given,
                    "the limit, in seconds, on the status waits of the program that made "
                    "the run, from 0.001 to 86400 (default 60, the program's own)")
        ->type_name("SECONDS");
    if (each.entry == zelm_trace::report_command)
      sub->add_flag("--all", options.all,
                    "every row of calls; by default the first and the last 500");
    CLI::Option *output = sub->add_option("-o,--output", options.output, each.output_help);
    if (each.output_required) output->required();
    sub->callback([&chosen, &each] { chosen = each.entry; });
  }
  // record runs the program and makes the page: options of its own.
  CLI::App *record = app.add_subcommand(
      "record",
      "records a run: the program (zelm-exerciser beside zelm-trace) with the recorder "
      "in front of its wheel library, then the trace and the page side by side");
  record->add_option("--library", options.library,
                     "the wheel library to record (default: the one the program loads)");
  record->add_option("-o,--output", options.output,
                     "NAME: write NAME.trace and NAME.html (default: "
                     "zelm-run-YYYYMMDD-HHMMSS in the working folder, else the home "
                     "folder)");
  record->add_option("--wait-limit", limit_given,
                     "the limit, in seconds, on the status waits of the program, from "
                     "0.001 to 86400 (default 60, zelm-exerciser's own)")
      ->type_name("SECONDS");
  record->add_option("PROGRAM", options.program,
                     "after --: the program to record and its arguments");
  record->callback([&chosen, &options] {
    chosen = zelm_trace::record_command;
    if (options.output == "-") options.output.clear();
  });
  const std::vector<CLI::App *> subcommands = app.get_subcommands({});
  std::vector<std::string> names(subcommands.size());
  std::transform(subcommands.begin(), subcommands.end(), names.begin(),
                 [](const CLI::App *sub) { return sub->get_name(); });
  const std::string misspelt = not_a_command(argc, argv, names);
  if (!misspelt.empty()) {
    static_cast<void>(std::fprintf(stderr, "zelm-trace: %s\n", misspelt.c_str()));
    return zelm_trace::exit_usage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // Help and the version go out as the parser writes them; a fault is
    // one line, quoting what was given as every message quotes it.
    if (error.get_exit_code() == 0) {
      static_cast<void>(app.exit(error));
      return zelm_trace::exit_done;
    }
    static_cast<void>(std::fprintf(stderr, "zelm-trace: %s (see zelm-trace --help)\n",
                                   outside::echoed(error.what()).c_str()));
    return zelm_trace::exit_usage;
  }
  if (!take_options(run_given, limit_given, options)) return zelm_trace::exit_usage;
  static_cast<void>(std::fflush(stdout));
  return run(chosen, options);
}

// What the command line itself could not get through (memory ran out
// before a command began): one line, as every other failure.
int unfinished(const std::exception &error) {
  static_cast<void>(std::fprintf(stderr, "zelm-trace: %s\n", error.what()));
  return zelm_trace::exit_unreadable;
}

}  // namespace

#ifdef _WIN32
// The command line as typed, whatever the system's code page: each argument
// from UTF-16 to UTF-8, which every path is inside zelm-trace.
int wmain(int argc, wchar_t **wide_argv) {
  // Started by a double click, it waits for a key at its end.
  zelm_console_hold_at_exit();
  try {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int index = 0; index < argc; ++index)
      arguments.push_back(platform::utf8_of(wide_argv[index]));
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return command_line(argc, argv.data());
  } catch (const std::exception &error) {
    return unfinished(error);
  }
}
#else
int main(int argc, char **argv) {
  try {
    return command_line(argc, argv);
  } catch (const std::exception &error) {
    return unfinished(error);
  }
}
#endif
