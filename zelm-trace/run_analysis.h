// A run's lines taken one by one, into its facts (run_facts.h): where the
// program is in its sequence, each motion and its wait, each call's row,
// the wheel's records; at the end the checks and the verdict. Nothing is
// kept per line: what a long run repeats is counted, folded or binned.
#ifndef ZELM_TRACE_RUN_ANALYSIS_H
#define ZELM_TRACE_RUN_ANALYSIS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/line.h"
#include "zelm-trace/run_facts.h"

namespace zelm_trace {

// What of a run a command shows beside its facts: what it leaves out is
// not kept, and the facts then hold none of it.
struct shown_parts {
  bool rows = true;     // the calls folded into rows: the report, the page
  bool picture = true;  // the reads and motions a picture draws: the timeline, the page
};

class run_analysis {
 public:
  // `wait_limit_us`: the limit of the program that made the run.
  // `every_row`: where each row of calls goes too, as it is made.
  explicit run_analysis(std::int64_t wait_limit_us = default_wait_limit_us,
                        row_sink *every_row = nullptr, shown_parts shown = {});

  // The run's lines, in order.
  void take(const trace::line &read);
  // After its last line; `cut_line`: the number of a last line that was
  // never finished (read if what there was of it read whole), else 0.
  void finish(std::uint64_t cut_line = 0);

  // What the run was: whole once it is finished.
  [[nodiscard]] const run_facts &facts() const { return facts_; }
  // The same, handed over when the analysis is done with.
  [[nodiscard]] run_facts take_facts() { return std::move(facts_); }

 private:
  // Each line, by its kind.
  void take_gap(const trace::line &read);
  void take_pause();
  void take_calling(const trace::line &read);
  void take_crash(const trace::line &read);
  void take_call(const trace::line &read);
  void note_call(const trace::line &read);
  void note_result(const trace::line &read);
  void take_list(const trace::line &read);
  void take_status(const trace::line &read);
  void take_wait_read(const trace::line &read);
  void take_description(const trace::line &read);
  void take_motion(const trace::line &read);
  void take_wheel_names(const trace::call &made);
  void take_filter_names(const trace::call &made);
  void fail(const trace::line &read, ending_kind kind, const char *message,
            const std::string &during);

  // The motions: the current one, kept until the next begins.
  void begin_motion(const motion &started);
  void end_motion(motion_end how, std::int64_t at_us);
  void end_unfinished_wait();
  void store_motion();
  void tally_move(const motion &done);
  void end_open_motion();
  [[nodiscard]] bool past_limit(const motion &done) const {
    return done.duration_us() > facts_.wait_limit_us;
  }
  // A wait that lasted this long ended at the limit: the program leaves it
  // at the first check past its deadline, after a read and a pause that a
  // loaded machine may stretch.
  [[nodiscard]] std::int64_t gave_up_after_us() const;

  // The rows of calls: the one being folded, then its text where it is
  // shown.
  struct field_range {
    int first = 0;
    int last = 0;
    int lowest = 0;
    int highest = 0;
  };
  struct pending_row {
    std::uint64_t line = 0;
    std::int64_t time_us = 0;
    std::int64_t last_us = 0;
    std::uint64_t count = 0;  // 0: none open
    trace::call call;         // the first of its calls
    bool of_reads = false;    // a wait's reads with its flag set
    std::array<field_range, 5> fields{};  // position, homed, homing, moving, error
  };
  void fold_row(const trace::line &read);
  void close_row();
  [[nodiscard]] pending_row &place_for_row();
  void note_width(const trace::call &made);
  [[nodiscard]] static call_row row_text(const pending_row &pending);
  [[nodiscard]] bool flag_read(const trace::call &made) const;

  // The status reads and the motions for a picture, one by one, then in bins.
  void keep_read(std::int64_t time_us, bool failed, const wheel_status &status);
  void keep_drawn_motion(const motion &done);

  void mark(std::int64_t time_us, std::uint64_t line, std::string call, mark_kind kind,
            std::string label);

  run_facts facts_;
  row_sink *every_row_ = nullptr;
  shown_parts shown_;

  // Where the program is in its sequence.
  enum class stage {
    start, listed, opened, status_read, cleared, described, homing, homed,
    reread, moving, moved, names, filters, shutdown
  };
  stage stage_ = stage::start;
  trace::call open_call_;  // the last named; not yet returned while call_open_
  std::uint64_t open_call_line_ = 0;
  std::int64_t open_call_us_ = 0;
  bool call_open_ = false;
  std::optional<trace::call> last_call_made_;
  std::optional<motion> current_;  // the last motion, not yet stored
  bool in_wait_ = false;
  bool pause_ends_wait_ = false;  // the next pause is the ended wait's last
  std::int64_t previous_us_ = 0;  // the line before's time
  // When the call being taken was named, where the recorder named it.
  std::optional<std::int64_t> named_us_;
  std::optional<std::int16_t> last_position_;  // as the last status read showed it
  wheel_status last_shown_{};                  // the last status a read showed

  // The row being folded; the last rows past the first ones, their text
  // made once the run is through, in a ring whose oldest goes uncounted
  // as the next comes.
  pending_row row_;  // one of the first
  std::vector<pending_row> last_rows_;
  std::size_t next_last_ = 0;  // the oldest, once they are all there
  pending_row *open_ = nullptr;  // the row being folded, where it is kept
  // The last two calls whose text's width was measured, by what names them.
  struct measured_call {
    zelm_operation op = zelm_operation_enumerate_wheels;
    std::size_t argument_count = 0;
    std::array<trace::argument, 3> arguments{};
    trace::serial_text serial;
  };
  std::array<measured_call, 2> measured_{};
  std::size_t measured_count_ = 0;
  std::size_t latest_measured_ = 0;
};

}  // namespace zelm_trace

#endif  // ZELM_TRACE_RUN_ANALYSIS_H
