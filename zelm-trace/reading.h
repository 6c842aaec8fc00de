// Reading one run out of a trace file (or a page that carries one): the
// file split into its runs, the chosen one analysed as its lines pass.
#ifndef ZELM_TRACE_READING_H
#define ZELM_TRACE_READING_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelm-trace/command_files.h"
#include "zelm-trace/run_analysis.h"

namespace zelm_trace {

// A trace that cannot be read; the message follows "zelm-trace: '<path>': ".
class read_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct command_options;

struct reading {
  std::uint64_t runs = 0;    // in the file
  std::uint64_t chosen = 0;  // the run analysed, from 1
  run_facts run;
  spool packed;  // the run's lines for a page, when asked for
  std::uint64_t packed_lines = 0;
  file_identity input;
  std::vector<std::string> warnings;  // each one line, for standard error
};

// What else a command takes of the chosen run's lines, as they pass.
class line_consumer {
 public:
  line_consumer() = default;
  virtual ~line_consumer() = default;
  line_consumer(const line_consumer &) = delete;
  line_consumer &operator=(const line_consumer &) = delete;
  // A new run begins that may be the chosen one: forget the last.
  virtual void restart() = 0;
  virtual void take(const trace::line &read) = 0;
};

// The run the options name (its number, 0: the last) of their trace ("-":
// standard input), judged by their wait limit. `pack`: keep the run's lines
// for a page too.
// `every_row`: where each row of calls goes too, as it is made. `shown`:
// what the command shows of the run, the rest not kept.
reading read_run(const command_options &options, bool pack,
                 line_consumer *also = nullptr, row_sink *every_row = nullptr,
                 shown_parts shown = {});

}  // namespace zelm_trace

#endif  // ZELM_TRACE_READING_H
