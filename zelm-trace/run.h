// What one run of a trace says, taken line by line: how it ended, its
// motions, its checks, the wheel and its names, its calls, and the status
// reads as a picture needs them. Memory stays that of what it shows,
// whatever the number of lines: runs of identical calls fold into one, and
// status reads too many to draw one by one fold into bins of time.
#ifndef ZELM_TRACE_RUN_H
#define ZELM_TRACE_RUN_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trace/line.h"

namespace zelm_trace {

using trace::line;

// The program's limit on every status wait.
constexpr std::int64_t default_wait_limit_us = 60'000'000;

enum class motion_end {
  ended,        // the flag read 0
  gave_up,      // the flag still read set at the wait's limit
  read_failed,  // a status read of the wait failed
  stopped,      // the program was stopped during the wait
  crashed,      // the library crashed inside the call or during its wait
  cut_short,    // the trace ends inside the call or during its wait
  refused,      // the call returned non-zero: no wait
};

struct motion {
  bool homing = true;  // else a move
  std::int32_t target = 0;  // a move's position
  std::uint64_t line = 0;   // home_zelm's or move_zelm's
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;  // the read that ended the wait, or the last one
  std::optional<std::int16_t> position_before;
  std::optional<std::int16_t> position_after;
  std::optional<wheel_status> last_status;
  std::uint64_t reads = 0;
  std::uint64_t pauses = 0;  // traced pauses only
  std::int32_t result = 0;   // what home_zelm or move_zelm returned
  motion_end end = motion_end::cut_short;

  [[nodiscard]] std::int64_t duration_us() const { return end_us - start_us; }
};

enum class ending_kind {
  passed,     // the run went through and every check that matters held
  failed,     // the program ended with its message, or a check failed
  gave_up,    // a wait reached the program's limit (a failure too)
  stopped,    // stopped from outside: the program shut down, no message
  crashed,    // the library crashed inside a call
  cut_short,  // the trace ends mid-run: the program was killed, or the
              // machine stopped
  no_library, // the recorder could not use the real library
};

struct ending {
  ending_kind kind = ending_kind::cut_short;
  std::string verdict;  // in a wheel owner's words, one line
  std::string message;  // the program's message, if it wrote one
  std::uint64_t line = 0;  // the line of the call that decided it
  std::optional<std::int64_t> time_us;  // when it was decided, for a picture
  std::string call;        // that call as the trace shows it
  std::string detail;      // the call and its result, for brackets
};

enum class check_result { passed, failed, warning, not_reached };

struct check {
  std::string name;     // what it checks, as a title
  std::string expects;  // what the check expects
  check_result result = check_result::not_reached;
  std::string why;      // one line: what the trace showed
  bool promised = true; // by the interface: a miss fails the run
};

// Consecutive calls alike (the same call, result, what they showed and any
// mark) as one row.
struct call_row {
  std::uint64_t line = 0;
  std::int64_t time_us = 0;
  std::string call;
  std::string result;
  std::string shows;
  std::string fault;
  std::uint64_t count = 1;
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

// What the run was, as its analysis found it: the facts every command
// draws from, plain data.
struct run_facts {
  // ---- What the run was ----------------------------------------------------
  std::optional<trace::run_header> header;
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;
  std::uint64_t calls = 0;
  std::uint64_t status_reads = 0;
  std::uint64_t pauses = 0;  // traced pauses
  // The limit of the program that made the run, on every status wait.
  std::int64_t wait_limit_us = default_wait_limit_us;

  // ---- How it went -----------------------------------------------------------
  std::vector<motion> motions;
  ending outcome;
  std::vector<check> checks;
  std::vector<call_row> rows;
  std::vector<std::string> violations;  // "line N: <line>" of each marked call
  std::string no_library_reason;
  std::string crash_what;

  // The status reads for a picture: one by one (reads) until there are too
  // many, then in bins (bins, of bin_us each) instead.
  std::vector<status_read> reads;
  std::vector<read_bin> bins;
  std::int64_t bin_us = 0;

  // ---- The wheel -----------------------------------------------------------------
  std::vector<trace::device> devices;  // the first list
  bool devices_cut = false;
  std::optional<wheel_status> first_status;
  std::optional<wheel_description> description;  // the first read
  std::optional<wheel_description> reread;       // the one after homing
  std::optional<wheel_name_table> wheel_names;
  std::array<std::optional<filter_name_table>, ZELM_WHEEL_LETTERS> filter_names;

  [[nodiscard]] bool passed() const {
    return outcome.kind == ending_kind::passed;
  }
  [[nodiscard]] std::int16_t filter_count() const;
};

// Takes a run's lines one by one and works out its facts.
class run_analysis {
 public:
  // `wait_limit_us`: the limit of the program that made the run.
  explicit run_analysis(std::int64_t wait_limit_us = default_wait_limit_us) {
    facts_.wait_limit_us = wait_limit_us;
  }

  // The run's lines, in order.
  void take(const line &read);
  // After its last line.
  void finish();

  // What the run was: whole once it is finished.
  [[nodiscard]] const run_facts &facts() const { return facts_; }
  // The same, handed over when the analysis is done with.
  [[nodiscard]] run_facts take_facts() { return std::move(facts_); }

 private:
  // Each call, by what it is to the program's sequence.
  void take_call(const line &read);
  void note_call(const line &read);
  void fold_row(const line &read);
  void take_list(const line &read);
  void take_status(const line &read);
  void take_wait_read(const line &read);
  void take_description(const line &read);
  void take_motion(const line &read);
  void end_open_motion();
  void take_wheel_names(const trace::call &made);
  void take_filter_names(const trace::call &made);
  void fail(const line &read, const char *message, const std::string &verdict);
  void end_motion(motion_end how, std::int64_t at_us);
  void end_unfinished_wait();
  [[nodiscard]] ending gave_up_ending(const motion &wait) const;

  // The status reads, one by one, then in bins.
  void keep_read(std::int64_t time_us, bool failed, const wheel_status &status);
  void start_bins(std::int64_t time_us);
  void add_to_bin(std::int64_t at_us, bool failed, const wheel_status &status);
  void widen_bins();
  [[nodiscard]] std::size_t bin_index(std::int64_t at_us) const;

  // After the last line: the checks, then the verdict.
  void make_checks();
  [[nodiscard]] const motion *first_homing() const;
  [[nodiscard]] check homing_within_limit() const;
  [[nodiscard]] check homing_leaves_homed() const;
  [[nodiscard]] check moves_reach_targets() const;
  [[nodiscard]] check error_cleared() const;
  [[nodiscard]] check filter_count_kept() const;
  [[nodiscard]] check names_end_in_slots() const;
  [[nodiscard]] check wheel_id_printable() const;
  [[nodiscard]] check contract_kept() const;
  void judge();
  [[nodiscard]] ending crash_ending() const;
  [[nodiscard]] ending cut_short_ending() const;
  [[nodiscard]] ending stopped_ending() const;
  [[nodiscard]] ending passed_ending() const;

  // A wait that lasted this long ended at the limit: the program leaves it
  // at the first check past its deadline, after a read and a pause that a
  // loaded machine may stretch.
  [[nodiscard]] std::int64_t gave_up_after_us() const {
    const std::int64_t limit = facts_.wait_limit_us;
    return limit - std::min<std::int64_t>(100'000, limit / 2);
  }

  run_facts facts_;

  // Where the program is in its sequence.
  enum class stage {
    start, listed, opened, status_read, cleared, described, homing, homed,
    reread, moving, moved, names, filters, shutdown
  };
  trace::call last_row_call_;  // the call the last row folds
  trace::call open_call_;  // the last named; not yet returned while
                                // call_open_ is set
  std::optional<trace::call> last_call_made_;
  std::optional<ending> failure_;  // the first failure the program saw
  std::string stopped_after_;
  std::string crash_call_;
  std::uint64_t open_call_line_ = 0;
  std::int64_t open_call_us_ = 0;
  std::uint64_t filter_reads_ = 0;
  std::uint64_t last_call_line_ = 0;
  std::uint64_t crash_line_ = 0;
  std::int64_t crash_us_ = 0;
  std::optional<std::int64_t> shutdown_us_;  // the first shutdown call
  std::optional<wheel_status> status_after_clear_;
  std::optional<std::int16_t> last_position_;
  std::int16_t cleared_error_ = 0;
  stage stage_ = stage::start;
  bool in_wait_ = false;
  bool pause_ends_wait_ = false;  // the next pause is the ended wait's last
  bool call_open_ = false;
  bool shutdown_seen_ = false;
  bool cleared_ = false;
  bool crashed_ = false;
};

// Durations as a wheel owner reads them: seconds, milliseconds under one.
std::string duration_text(std::int64_t us);
// "'C'", or "the byte 0xe9" for a wheel id that is not printable ASCII.
std::string wheel_id_text(signed char id);
// A time in seconds to the millisecond, as the calls' tables give it: "1.250".
std::string seconds_text(std::int64_t us);
// A limit as it was set: "60 s", "200 ms", whole where it is.
std::string limit_text(std::int64_t us);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_RUN_H
