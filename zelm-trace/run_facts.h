// What one run of a trace was, as its analysis found it: the plain facts
// every command draws from. Each is an aggregate kept while the lines
// passed: per motion its counts, first and last reads and extremes, per
// call its row, folded with the rows around it; none grows with the
// number of lines. Lists that could (rows, motions, marks) keep their
// first and last entries and count the rest.
#ifndef ZELM_TRACE_RUN_FACTS_H
#define ZELM_TRACE_RUN_FACTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "trace/line.h"

namespace zelm_trace {

// The program's limit on every status wait.
constexpr std::int64_t default_wait_limit_us = 60'000'000;

// ---- Time: stamps run from 0 to the largest 64-bit count of microseconds ----

// `to - from`, 0 where `to` comes first, and never past the largest span.
constexpr std::int64_t span_us(std::int64_t from, std::int64_t to) {
  if (to <= from) return 0;
  if (from < 0 && to > std::numeric_limits<std::int64_t>::max() + from)
    return std::numeric_limits<std::int64_t>::max();
  return to - from;
}

// `at + by` for a `by` of 0 or more, held at the largest time.
constexpr std::int64_t later_us(std::int64_t at, std::int64_t by) {
  if (by > 0 && at > std::numeric_limits<std::int64_t>::max() - by)
    return std::numeric_limits<std::int64_t>::max();
  return at + by;
}

// ---- Motions -------------------------------------------------------------------

enum class motion_end {
  ended,           // the flag read 0
  gave_up,         // the flag still read set at the wait's limit
  read_failed,     // a status read of the wait failed
  stopped,         // the program was stopped during the wait
  crashed,         // the library crashed inside the call or during its wait
  never_returned,  // the call, or a read of its wait, never returned
  cut_short,       // the trace ends between two calls of the wait
  trace_stops,     // the trace's last line, inside the wait, was never finished
  refused,         // the call returned non-zero: no wait
};

struct motion {
  bool homing = true;       // else a move
  std::int32_t target = 0;  // a move's position
  std::uint64_t line = 0;   // home_zelm's or move_zelm's
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;  // the read that ended the wait, or the last one
  std::optional<std::int16_t> position_before;
  std::optional<std::int16_t> position_after;  // at the last read
  std::optional<wheel_status> last_status;
  // The positions the wait's reads showed, from the first.
  std::optional<std::int16_t> first_position;
  std::int16_t lowest_position = 0;
  std::int16_t highest_position = 0;
  std::uint64_t reads = 0;
  std::uint64_t flag_reads = 0;  // reads that showed the motion's flag set
  std::uint64_t pauses = 0;      // traced pauses only
  // The longest a read of the wait took: from its named call (the
  // recorder's trace), else from the line before it.
  std::int64_t longest_read_us = 0;
  std::uint64_t longest_read_line = 0;
  bool longest_read_named = false;  // timed from its named call
  std::int32_t result = 0;          // what home_zelm or move_zelm returned
  bool call_returned = true;        // home_zelm or move_zelm did
  motion_end end = motion_end::cut_short;

  [[nodiscard]] std::int64_t duration_us() const { return span_us(start_us, end_us); }
  // The calls it made: its own and its wait's reads.
  [[nodiscard]] std::uint64_t calls() const { return 1 + reads; }
};

// The gaps the writer marked: lines it could not write, over every gap.
struct gap_tally {
  std::uint64_t gaps = 0;
  std::uint64_t first_line = 0;  // the first gap's line
  std::uint64_t lines = 0;
  std::uint64_t calls = 0;  // of those lines, calls' own
  std::string first_reason;
};

// What the moves came to, whatever their number.
struct move_tally {
  std::uint64_t calls = 0;     // move_zelm calls that returned
  std::uint64_t accepted = 0;  // of them, the ones that returned 0
  std::uint64_t ended = 0;     // moves whose flag cleared
  std::uint64_t within_limit = 0;
  std::uint64_t at_target = 0;
  std::uint64_t missed = 0;  // ended elsewhere than at their target
  std::optional<motion> first_refused;
  std::optional<motion> first_missed;
  std::optional<motion> first_past_limit;  // ended, but after the limit
  std::optional<motion> first_unended;     // neither ended nor refused
  std::optional<motion> longest;           // of those that ended
};

// A list that keeps its first `each_end` entries and its last `each_end`,
// counting those between: what a report or a page shows of a long run.
template <typename entry>
struct bounded_list {
  std::vector<entry> first;
  std::deque<entry> last;
  std::uint64_t skipped = 0;        // entries between the first and the last
  std::uint64_t skipped_calls = 0;  // the calls they stand for
  std::uint64_t total = 0;

  [[nodiscard]] bool empty() const { return total == 0; }
};

// Motions for a picture: one by one while few, then gathered into bins of
// time, each with what a picture draws of its motions.
struct motion_bin {
  std::int64_t start_us = 0;  // the bin's
  std::int64_t first_us = 0;  // its motions': the first call, the last end
  std::int64_t last_us = 0;
  std::uint64_t homings = 0;
  std::uint64_t moves = 0;
  std::int32_t lowest_target = 0;  // of its moves
  std::int32_t highest_target = 0;
  std::int32_t last_target = 0;
  std::uint64_t unended = 0;  // motions that did not end with their flag clear
  motion_end last_end = motion_end::ended;
};

// ---- How it ended ------------------------------------------------------------------

enum class ending_kind {
  passed,            // went through; every check held
  warnings,          // went through; a check that is only a warning did not hold
  no_wheel,          // enumerate_wheels found none
  open_failed,       // open_zelm returned null
  status_failed,     // a status read failed
  description_failed,
  homing_refused,  // home_zelm returned non-zero
  move_refused,
  gave_up,      // a wait reached the program's limit and the program gave up
  past_limit,   // a wait ended, but after the limit
  crashed,      // the library crashed inside a call
  never_returned,  // the library never returned from a call
  stopped,      // stopped from outside: the program shut down, no message
  cut_short,    // the trace ends between calls, before the shutdown
  trace_stops,  // the trace's last line was never finished
  trace_gap,    // the writer could not write some of the run's lines
  no_library,   // the recorder could not use the real library
  program_contract,  // the program broke the library's contract
  library_contract,  // the library broke its contract (a name, an error)
};

// How an ending is shown: the colour and class of its kind's family.
enum class ending_family { passed, warnings, failed, gave_up, stopped, crashed, cut_short,
                           no_library };
ending_family family_of(ending_kind kind);

// Which part the evidence points at.
enum class party { nothing, wheel, wheel_or_library, library, program, setup };

enum class check_id {
  recorder_library,
  wheel_found,
  wheel_opens,
  status_reads,
  error_cleared,
  description_reads,
  homing_accepted,
  homing_within_limit,
  homing_leaves_homed,
  filter_count_kept,
  moves_accepted,
  moves_within_limit,
  moves_reach_targets,
  names_end_in_slots,
  wheel_id_printable,
  calls_return,
  contract_kept,
  run_shuts_down,
  trace_whole,
};

enum class check_result { passed, warning, failed, does_not_apply, not_reached };

struct check {
  check_id id = check_id::trace_whole;
  std::string name;     // what it checks, as a title
  std::string expects;  // what the check expects
  check_result result = check_result::not_reached;
  std::string why;       // one line: what the trace showed
  bool promised = true;  // by the interface: a miss fails the run
  // Where it failed or warned: the verdict's words for it, and whom the
  // evidence points at (for the waits the ending tells it, from the wait).
  std::string fault;
  party points_at = party::nothing;
};

struct ending {
  ending_kind kind = ending_kind::cut_short;
  std::string verdict;  // in a wheel owner's words, one line
  std::string message;  // the program's message, if it wrote one
  std::uint64_t line = 0;               // the line of the call that decided it
  std::optional<std::int64_t> time_us;  // when it was decided, for a picture
  std::string call;                     // that call as the trace shows it
  std::optional<check_id> failed_check;  // the check that names the same fault
  // What to do next.
  party points_at = party::nothing;
  std::string because;  // the fact in the trace that says so
  std::string next;     // the next step
  std::string send_to;  // whom to send the page to
};

// A call marked where it happened, for a picture: one refused, failed,
// crashed or never returned, or the place the trace stops.
enum class mark_kind { refused, failed, crashed, never_returned, trace_stops };

struct call_mark {
  std::int64_t time_us = 0;
  std::uint64_t line = 0;
  std::string call;  // as the trace shows it
  mark_kind kind = mark_kind::failed;
  std::string label;  // "refused (move_zelm returned 7)"
};

// ---- Calls -----------------------------------------------------------------------------

// Consecutive calls alike (the same call, result, what they showed and any
// mark) as one row; a wait's status reads with its flag set as one row
// too, what changed among them shown as ranges.
struct call_row {
  std::uint64_t line = 0;
  std::int64_t time_us = 0;
  std::string call;
  std::string result;
  std::string shows;
  std::string fault;
  std::uint64_t count = 1;
};

// Where every row goes as it is made, for a command that shows them all.
class row_sink {
 public:
  row_sink() = default;
  virtual ~row_sink() = default;
  row_sink(const row_sink &) = delete;
  row_sink &operator=(const row_sink &) = delete;
  virtual void restart() = 0;  // a later run replaces the one taken
  virtual void take(const call_row &row) = 0;
};

// Status reads along the time axis: one by one while few, then folded into
// bins of equal time, each with what a picture draws of it.
struct read_bin {
  std::int64_t start_us = 0;
  std::uint64_t reads = 0;
  std::uint64_t failed = 0;
  std::uint64_t homing_set = 0;
  std::uint64_t moving_set = 0;
  std::int16_t lowest = 0;
  std::int16_t highest = 0;
  std::int16_t last_position = 0;
  bool any_position = false;
};

struct status_read {
  std::int64_t time_us = 0;
  bool failed = false;
  wheel_status status{};
};

// ---- Where the program got to ------------------------------------------------------

// The first failure the program saw, at a call whose result it judges.
struct program_failure {
  ending_kind kind = ending_kind::no_wheel;
  const char *message = "";  // the program's message
  std::uint64_t line = 0;
  std::int64_t time_us = 0;
  std::string call;      // the call's line as the trace shows it
  std::string named;     // the call alone: "move_zelm(wheel, 3)"
  std::string returned;  // "move_zelm returned 7"
  std::string during;    // "while homing", "after homing", or nothing
  std::optional<motion> wait;  // the motion it ended
};

// A call the recorder named that had not returned when the trace ended or
// the library crashed.
struct open_call {
  std::string call;   // as the trace shows it
  std::string doing;  // what the program was doing: "homing"
  std::uint64_t line = 0;
  std::int64_t time_us = 0;
};

struct crash_facts {
  std::string call;  // the call it crashed in
  std::string what;  // "signal SIGSEGV"
  std::uint64_t line = 0;
  std::int64_t time_us = 0;
};

// ---- The run -------------------------------------------------------------------------

struct run_facts {
  // ---- What the run was ----------------------------------------------------
  std::optional<trace::run_header> header;
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;
  std::uint64_t calls = 0;
  std::uint64_t status_reads = 0;
  std::uint64_t failed_status_reads = 0;
  std::uint64_t description_reads = 0;
  std::uint64_t pauses = 0;  // traced pauses
  bool named_calls = false;  // the recorder named calls before making them
  // The limit of the program that made the run, on every status wait.
  std::int64_t wait_limit_us = default_wait_limit_us;
  // The last line, where it was never finished: its number.
  std::uint64_t cut_line = 0;
  gap_tally gaps;

  // ---- How it went -----------------------------------------------------------
  bounded_list<motion> motions;
  std::optional<motion> homing;       // the first
  std::optional<motion> last_motion;  // the last, of either kind
  move_tally moves;
  std::optional<program_failure> failure;
  std::optional<open_call> unreturned;
  std::optional<crash_facts> crash;
  std::string no_library_reason;
  bool listed = false;  // enumerate_wheels returned, with or without a list
  bool opened = false;  // open_zelm returned
  bool homing_called = false;
  bool shutdown = false;                 // a shutdown call came
  bool freed = false;                    // the last of them, the list freed
  std::optional<std::int64_t> shutdown_us;  // the first
  std::string stopped_after;  // what the program was doing before its shutdown
  std::uint64_t filter_reads = 0;
  std::uint64_t last_call_line = 0;
  std::string last_call;  // as the trace shows it
  bool cleared = false;   // clear_error_zelm was called
  std::int16_t cleared_error = 0;
  std::optional<wheel_status> status_after_clear;

  std::vector<check> checks;
  ending outcome;

  // The calls, folded into rows.
  bounded_list<call_row> rows;
  std::size_t widest_call = 0;  // the longest call text of any row
  // "line N: <line>" of each marked call, the first ones.
  std::vector<std::string> violations;
  std::uint64_t violation_count = 0;
  std::string first_violation_reason;
  std::uint64_t first_violation_line = 0;

  // ---- For a picture -----------------------------------------------------------
  // The status reads: one by one (reads) until there are too many, then in
  // bins (bins, of bin_us each) instead.
  std::vector<status_read> reads;
  std::vector<read_bin> bins;
  std::int64_t bin_us = 0;
  // The motions likewise.
  std::vector<motion> drawn_motions;
  std::vector<motion_bin> motion_bins;
  std::int64_t motion_bin_us = 0;
  // Calls refused, failed, crashed or never returned, the first ones.
  std::vector<call_mark> marks;
  std::uint64_t mark_count = 0;

  // ---- The wheel -----------------------------------------------------------------
  std::vector<trace::device> devices;  // the first list
  bool devices_cut = false;
  std::optional<wheel_status> first_status;
  std::optional<wheel_description> description;  // the first read
  std::optional<wheel_description> reread;       // the one after homing
  std::optional<wheel_name_table> wheel_names;
  std::array<std::optional<filter_name_table>, ZELM_WHEEL_LETTERS> filter_names;

  [[nodiscard]] bool passed() const {
    return outcome.kind == ending_kind::passed || outcome.kind == ending_kind::warnings;
  }
  [[nodiscard]] std::int16_t filter_count() const;
  [[nodiscard]] bool recorded() const;  // by the recorder
};

// The motions as a picture draws them: one by one while few; past that,
// each bin's homings and moves as one motion each, from its first call to
// its last end, at its last target.
std::vector<motion> motions_to_draw(const run_facts &run);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_RUN_FACTS_H
