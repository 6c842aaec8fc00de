// zelm-trace: reads a call trace of the wheel library, the recorder's or the
// simulator's, and shows the run it holds: as a report, a picture, a page
// to send, or a scenario that replays it on the simulator.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cmake/zelm_version.h"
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
    sub->add_option("--run", options.run,
                    "the run to read, counting from 1 (default: the last)")
        ->check(CLI::PositiveNumber);
    sub->add_option_function<double>(
           "--wait-limit",
           [&options](double seconds) {
             // Past the longest a trace can show, the longest.
             options.wait_limit_us = seconds < 9.2e12 ? static_cast<std::int64_t>(seconds * 1e6)
                                                      : std::numeric_limits<std::int64_t>::max();
           },
           "the limit, in seconds, on the status waits of the program that made "
           "the run (default 60, the program's own)")
        ->check(CLI::PositiveNumber);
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
  record->add_option_function<double>(
            "--wait-limit",
            [&options](double seconds) {
              options.wait_limit_us = static_cast<std::int64_t>(seconds * 1e6);
            },
            "the limit, in seconds, on the status waits of the program (default 60, "
            "zelm-exerciser's own)")
      ->check(CLI::PositiveNumber);
  record->add_option("PROGRAM", options.program,
                     "after --: the program to record and its arguments");
  record->callback([&chosen, &options] {
    chosen = zelm_trace::record_command;
    if (options.output == "-") options.output.clear();
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    const int status = app.exit(error);
    return status == 0 ? zelm_trace::exit_done : zelm_trace::exit_usage;
  }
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
