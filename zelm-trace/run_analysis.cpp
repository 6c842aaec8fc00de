#include "zelm-trace/run_analysis.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "exerciser/messages.h"
#include "zelm-trace/check_list.h"
#include "zelm-trace/ending.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

using trace::call;
using trace::line;
using trace::line_kind;

// Status reads, and motions, drawn one by one up to this many; past it, in
// bins of time.
constexpr std::size_t reads_kept = 4000;
constexpr std::size_t motions_kept = 4000;
constexpr std::size_t most_bins = 2048;
// What a report and a page show of a long run, at each end: rows of calls,
// motions. zelm-trace(1) gives the bound.
constexpr std::size_t rows_each_end = 500;
constexpr std::size_t motions_each_end = 100;
constexpr std::size_t violations_kept = 100;
constexpr std::size_t marks_kept = 32;

using exerciser::homing_failed;
using exerciser::moving_failed;
using exerciser::no_wheels_found;
using exerciser::open_failed;
using exerciser::reading_description_failed;
using exerciser::reading_status_failed;

bool same_argument(const trace::argument &one, const trace::argument &other) {
  return one.kind == other.kind && one.handle == other.handle && one.list == other.list &&
         one.serial == other.serial && one.number == other.number;
}

bool same_arguments(std::size_t count, const std::array<trace::argument, 3> &arguments,
                    const call &other) {
  if (count != other.argument_count) return false;
  for (std::size_t index = 0; index < count; ++index)
    if (!same_argument(arguments[index], other.arguments[index])) return false;
  return true;
}

bool same_arguments(const call &one, const call &other) {
  return same_arguments(one.argument_count, one.arguments, other);
}

bool same_named(const call &one, const call &other) {
  return one.op == other.op && one.serial == other.serial && same_arguments(one, other);
}

// What a row shows of two calls' contents, the same for both.
bool same_contents(const call &one, const call &other) {
  if (!one.has_contents) return true;
  switch (one.op) {
    case zelm_operation_enumerate_wheels:
      return one.devices.size() == other.devices.size() &&
             one.devices_cut == other.devices_cut;
    case zelm_operation_get_zelm_status: {
      const wheel_status &left = one.status;
      const wheel_status &right = other.status;
      return left.position == right.position && left.homed == right.homed &&
             left.homing == right.homing && left.moving == right.moving &&
             left.error == right.error;
    }
    case zelm_operation_get_zelm_description:
      return one.description.filter_count == other.description.filter_count;
    // What the others fill, a row does not show.
    case zelm_operation_wheels_free_enumeration:
    case zelm_operation_open_zelm:
    case zelm_operation_close_zelm:
    case zelm_operation_exit_zelm:
    case zelm_operation_clear_error_zelm:
    case zelm_operation_home_zelm:
    case zelm_operation_move_zelm:
    case zelm_operation_read_wheel_names_zelm:
    case zelm_operation_read_filter_names_zelm:
    case ZELM_OPERATION_COUNT:
      break;
  }
  return true;
}

// Whether two calls fold into one row: the same call, result, mark and what
// the row shows of their contents. Compared as records: a run of millions
// of reads is folded without a text made for each.
bool same_row(const call &one, const call &other) {
  return one.op == other.op && one.value == other.value &&
         one.null_result == other.null_result && one.has_contents == other.has_contents &&
         one.fault == other.fault && one.serial == other.serial &&
         same_arguments(one, other) && same_contents(one, other);
}

std::string shows_text(const call &made) {
  if (!made.has_contents) return "";
  switch (made.op) {
    case zelm_operation_enumerate_wheels:
      return plural(made.devices.size(), "wheel", "wheels") +
             (made.devices_cut ? " and more" : "");
    case zelm_operation_get_zelm_status: return status_text(made.status);
    case zelm_operation_get_zelm_description:
      return "filter_count=" + std::to_string(made.description.filter_count);
    case zelm_operation_wheels_free_enumeration:
    case zelm_operation_open_zelm:
    case zelm_operation_close_zelm:
    case zelm_operation_exit_zelm:
    case zelm_operation_clear_error_zelm:
    case zelm_operation_home_zelm:
    case zelm_operation_move_zelm:
    case zelm_operation_read_wheel_names_zelm:
    case zelm_operation_read_filter_names_zelm:
    case ZELM_OPERATION_COUNT:
      break;
  }
  return "";
}

bool shutdown_call(zelm_operation op) {
  return op == zelm_operation_close_zelm || op == zelm_operation_exit_zelm ||
         op == zelm_operation_wheels_free_enumeration;
}

template <typename table>
void copy_slots(table &into, const call &made) {
  for (std::size_t slot = 0; slot < std::size(into.names); ++slot)
    for (std::size_t at = 0; at < ZELM_NAME_SLOT_SIZE; ++at)
      into.names[slot][at] = static_cast<char>(made.slots[slot][at]);
}

// ---- Lists bounded at both ends -------------------------------------------------

std::uint64_t calls_in(const motion &done) { return done.calls(); }

template <typename entry>
void add_bounded(bounded_list<entry> &list, entry added, std::size_t each_end) {
  ++list.total;
  if (list.first.size() < each_end) {
    list.first.push_back(std::move(added));
    return;
  }
  list.last.push_back(std::move(added));
  if (list.last.size() <= each_end) return;
  ++list.skipped;
  list.skipped_calls += calls_in(list.last.front());
  list.last.pop_front();
}

// ---- Bins of time ---------------------------------------------------------------------

// `into` taking in the reads of `from`, its positions the later.
void merge_bin(read_bin &into, const read_bin &from) {
  if (from.any_position) {
    into.lowest = into.any_position ? std::min(into.lowest, from.lowest) : from.lowest;
    into.highest = into.any_position ? std::max(into.highest, from.highest) : from.highest;
    into.last_position = from.last_position;
    into.any_position = true;
  }
  into.reads += from.reads;
  into.failed += from.failed;
  into.homing_set += from.homing_set;
  into.moving_set += from.moving_set;
}

// `into` taking in the motions of `from`, the later.
void merge_bin(motion_bin &into, const motion_bin &from) {
  if (from.homings + from.moves == 0) return;
  const bool any = into.homings + into.moves > 0;
  into.first_us = any ? std::min(into.first_us, from.first_us) : from.first_us;
  into.last_us = any ? std::max(into.last_us, from.last_us) : from.last_us;
  if (from.moves > 0) {
    into.lowest_target =
        into.moves > 0 ? std::min(into.lowest_target, from.lowest_target) : from.lowest_target;
    into.highest_target = into.moves > 0 ? std::max(into.highest_target, from.highest_target)
                                         : from.highest_target;
    into.last_target = from.last_target;
  }
  into.homings += from.homings;
  into.moves += from.moves;
  into.unended += from.unended;
  into.last_end = from.last_end;
}

read_bin bin_of(const status_read &read) {
  read_bin one;
  one.reads = 1;
  if (read.failed) {
    one.failed = 1;
  } else {
    one.homing_set = read.status.homing != 0 ? 1 : 0;
    one.moving_set = read.status.moving != 0 ? 1 : 0;
    one.lowest = one.highest = one.last_position = read.status.position;
    one.any_position = true;
  }
  return one;
}

motion_bin bin_of(const motion &done) {
  motion_bin one;
  one.first_us = done.start_us;
  one.last_us = std::max(done.start_us, done.end_us);
  (done.homing ? one.homings : one.moves) = 1;
  one.lowest_target = one.highest_target = one.last_target = done.target;
  one.unended = done.end == motion_end::ended ? 0 : 1;
  one.last_end = done.end;
  return one;
}

// Bins of equal time from a run's start, as wide as `bin_us` says.
template <typename bin>
struct time_bins {
  std::vector<bin> &bins;
  std::int64_t &bin_us;
  std::int64_t start_us;

  [[nodiscard]] std::size_t index_of(std::int64_t at_us) const {
    return static_cast<std::size_t>(span_us(start_us, at_us) / bin_us);
  }

  // The bin `at_us` falls in takes `one`; the bins twice as wide while it
  // would fall past the last.
  void add(std::int64_t at_us, const bin &one) {
    while (index_of(at_us) >= most_bins) {
      // Each bin takes its right neighbour in.
      std::vector<bin> wider((bins.size() + 1) / 2);
      for (std::size_t index = 0; index < bins.size(); ++index) {
        bin &into = wider[index / 2];
        if (index % 2 == 0) into.start_us = bins[index].start_us;
        merge_bin(into, bins[index]);
      }
      bins = std::move(wider);
      bin_us *= 2;
    }
    const std::size_t index = index_of(at_us);
    if (index >= bins.size()) {
      const std::size_t old = bins.size();
      bins.resize(index + 1);
      for (std::size_t fill = old; fill < bins.size(); ++fill)
        bins[fill].start_us = start_us + static_cast<std::int64_t>(fill) * bin_us;
    }
    merge_bin(bins[index], one);
  }

  // From one by one to bins, as wide as what was kept so far, up to
  // `at_us`, needs.
  template <typename kept>
  void start(std::vector<kept> &items, std::int64_t at_us, std::int64_t (*time_of)(const kept &)) {
    bin_us = 1000;
    while (span_us(start_us, at_us) / bin_us >= static_cast<std::int64_t>(most_bins / 2))
      bin_us *= 2;
    for (const kept &each : items) add(time_of(each), bin_of(each));
    items.clear();
    items.shrink_to_fit();
  }
};

std::int64_t read_time(const status_read &read) { return read.time_us; }
std::int64_t motion_time(const motion &done) { return done.start_us; }

}  // namespace

run_analysis::run_analysis(std::int64_t wait_limit_us, row_sink *every_row, shown_parts shown)
    : every_row_(every_row), shown_(shown) {
  facts_.wait_limit_us = wait_limit_us;
}

std::int64_t run_analysis::gave_up_after_us() const {
  const std::int64_t limit = facts_.wait_limit_us;
  return limit - std::min<std::int64_t>(100'000, limit / 2);
}

// ---- Taking the lines -------------------------------------------------------------------

void run_analysis::take(const line &read) {
  run_facts &run = facts_;
  if (run.first_line == 0) {
    run.first_line = read.number;
    run.start_us = read.micros;
    previous_us_ = read.micros;
  }
  run.last_line = read.number;
  run.end_us = read.micros;
  switch (read.kind) {
    case line_kind::header: run.header = read.header; break;
    case line_kind::pause: take_pause(); break;
    case line_kind::no_library: run.no_library_reason = read.text; break;
    case line_kind::calling: take_calling(read); break;
    case line_kind::crash: take_crash(read); break;
    case line_kind::call: take_call(read); break;
    case line_kind::gap: take_gap(read); break;
  }
  previous_us_ = read.micros;
}

void run_analysis::take_gap(const line &read) {
  gap_tally &gaps = facts_.gaps;
  if (gaps.gaps++ == 0) {
    gaps.first_line = read.number;
    gaps.first_reason = read.text;
  }
  gaps.lines += read.gap.lines;
  gaps.calls += read.gap.calls;
  // A call named before the gap returned: its own line is among the lost.
  call_open_ = false;
}

void run_analysis::take_pause() {
  ++facts_.pauses;
  // The wait pauses after each read of its loop, the one that found the
  // flag clear too.
  if ((in_wait_ || pause_ends_wait_) && current_) ++current_->pauses;
  pause_ends_wait_ = false;
}

void run_analysis::take_calling(const line &read) {
  // The same call named again is not copied again.
  if (!same_named(open_call_, read.call)) open_call_ = read.call;
  open_call_line_ = read.number;
  open_call_us_ = read.micros;
  call_open_ = true;
  facts_.named_calls = true;
}

void run_analysis::take_crash(const line &read) {
  crash_facts crashed;
  crashed.call = trace::call_text(read.call);
  crashed.what = read.text;
  crashed.line = read.number;
  crashed.time_us = read.micros;
  mark(read.micros, read.number, crashed.call, mark_kind::crashed, "crashed (" + read.text + ")");
  facts_.crash = std::move(crashed);
}

void run_analysis::take_call(const line &read) {
  pause_ends_wait_ = false;
  // The time since its call was named, where the recorder named it.
  const bool named = call_open_ && open_call_.op == read.call.op;
  named_us_ = named ? std::optional<std::int64_t>(open_call_us_) : std::nullopt;
  if (named) call_open_ = false;
  note_call(read);
  // A call other than a status read ends a wait whose flag still read set:
  // the program gave up at its limit, or was stopped.
  if (in_wait_ && read.call.op != zelm_operation_get_zelm_status) end_unfinished_wait();

  const call &made = read.call;
  switch (made.op) {
    case zelm_operation_enumerate_wheels: take_list(read); return;
    case zelm_operation_open_zelm:
      if (stage_ == stage::listed) stage_ = stage::opened;
      facts_.opened = true;
      if (made.null_result) fail(read, ending_kind::open_failed, open_failed, "");
      return;
    case zelm_operation_get_zelm_status: take_status(read); return;
    case zelm_operation_clear_error_zelm:
      stage_ = stage::cleared;
      facts_.cleared = true;
      if (facts_.first_status) facts_.cleared_error = facts_.first_status->error;
      return;
    case zelm_operation_get_zelm_description: take_description(read); return;
    case zelm_operation_home_zelm:
    case zelm_operation_move_zelm: take_motion(read); return;
    case zelm_operation_read_wheel_names_zelm: take_wheel_names(made); return;
    case zelm_operation_read_filter_names_zelm: take_filter_names(made); return;
    case zelm_operation_wheels_free_enumeration:
      facts_.freed = true;
      facts_.shutdown = true;
      stage_ = stage::shutdown;
      return;
    case zelm_operation_close_zelm:
    case zelm_operation_exit_zelm:
      facts_.shutdown = true;
      stage_ = stage::shutdown;
      return;
    case ZELM_OPERATION_COUNT: return;
  }
}

// What every call adds: its count, its row, its mark, and at the first
// shutdown call, what the program had been doing.
void run_analysis::note_call(const line &read) {
  const call &made = read.call;
  ++facts_.calls;
  if (shown_.rows) fold_row(read);
  if (!made.fault.empty()) {
    if (facts_.violation_count++ == 0) {
      facts_.first_violation_line = read.number;
      facts_.first_violation_reason = made.fault;
    }
    if (facts_.violations.size() < violations_kept)
      facts_.violations.push_back("line " + std::to_string(read.number) + ": " +
                                  trace::call_line(made));
  }
  if (shutdown_call(made.op) && !facts_.shutdown) {
    if (last_call_made_) facts_.stopped_after = doing_text(*last_call_made_, nullptr);
    if (!facts_.shutdown_us) facts_.shutdown_us = read.micros;
  }
  facts_.last_call_line = read.number;
  // A run of status reads names one call: kept once, not copied for each.
  const bool same_read = made.op == zelm_operation_get_zelm_status && last_call_made_ &&
                         last_call_made_->op == zelm_operation_get_zelm_status &&
                         same_argument(last_call_made_->arguments[0], made.arguments[0]);
  if (!same_read) last_call_made_ = made;
  note_result(read);
}

// A call whose result says it failed, or was refused: marked for a picture,
// its words made only for the marks kept.
void run_analysis::note_result(const line &read) {
  const call &made = read.call;
  const bool motion = made.op == zelm_operation_home_zelm || made.op == zelm_operation_move_zelm;
  // The list and the handle are pointers, null where they failed.
  const bool pointer =
      made.op == zelm_operation_enumerate_wheels || made.op == zelm_operation_open_zelm;
  const bool failed = pointer ? made.null_result : made.value < 0;
  if (motion ? made.value == 0 : !failed) return;
  if (facts_.mark_count >= marks_kept) {
    ++facts_.mark_count;
    return;
  }
  mark(read.micros, read.number, trace::call_text(made),
       motion ? mark_kind::refused : mark_kind::failed,
       std::string(motion ? "refused (" : "failed (") + returned_text(made) + ")");
}

void run_analysis::mark(std::int64_t time_us, std::uint64_t line, std::string call,
                        mark_kind kind, std::string label) {
  if (facts_.mark_count++ >= marks_kept) return;
  facts_.marks.push_back({time_us, line, std::move(call), kind, std::move(label)});
}

// The first failure the program saw: at the call of `read`, which it ended
// with `message`.
void run_analysis::fail(const line &read, ending_kind kind, const char *message,
                        const std::string &during) {
  if (facts_.failure) return;
  program_failure failed;
  failed.kind = kind;
  failed.message = message;
  failed.line = read.number;
  failed.time_us = read.micros;
  failed.call = trace::call_line(read.call);
  failed.named = trace::call_text(read.call);
  failed.returned = returned_text(read.call);
  failed.during = during;
  // The motion it ended: the one refused, or the wait whose read failed.
  if (current_ && (current_->line == read.number || current_->end_us == read.micros))
    failed.wait = current_;
  facts_.failure = std::move(failed);
}

void run_analysis::take_list(const line &read) {
  if (stage_ != stage::start) return;
  const call &made = read.call;
  facts_.devices = made.devices;
  facts_.devices_cut = made.devices_cut;
  facts_.listed = true;
  stage_ = stage::listed;
  if (made.null_result) fail(read, ending_kind::no_wheel, no_wheels_found, "");
}

void run_analysis::take_status(const line &read) {
  const call &made = read.call;
  ++facts_.status_reads;
  const bool failed = made.value < 0;
  if (failed) ++facts_.failed_status_reads;
  // A read that shows no record (its record not asked for, or a last line
  // cut after its result) leaves the picture as the last one that showed
  // one: the record the line would hold is not its own.
  if (made.has_contents) last_shown_ = made.status;
  if (shown_.picture) keep_read(read.micros, failed, last_shown_);
  if (made.has_contents) last_position_ = made.status.position;
  if (facts_.cleared && !facts_.status_after_clear && made.has_contents)
    facts_.status_after_clear = made.status;
  if (in_wait_) {
    take_wait_read(read);
    return;
  }
  if (stage_ != stage::opened) return;
  stage_ = stage::status_read;
  if (failed)
    fail(read, ending_kind::status_failed, reading_status_failed, "");
  else if (made.has_contents)
    facts_.first_status = made.status;
}

// A status read of a wait: it goes on while the motion's flag reads set.
void run_analysis::take_wait_read(const line &read) {
  const call &made = read.call;
  motion &current = *current_;
  ++current.reads;
  current.end_us = read.micros;
  const std::int64_t took = span_us(named_us_ ? *named_us_ : previous_us_, read.micros);
  if (took > current.longest_read_us) {
    current.longest_read_us = took;
    current.longest_read_line = read.number;
    current.longest_read_named = named_us_.has_value();
  }
  if (made.value < 0) {
    end_motion(motion_end::read_failed, read.micros);
    fail(read, ending_kind::status_failed, reading_status_failed,
         current.homing ? "while homing" : "while moving to " + position_text(current.target));
    return;
  }
  if (!made.has_contents) return;
  const std::int16_t at = made.status.position;
  if (!current.first_position) {
    current.first_position = at;
    current.lowest_position = current.highest_position = at;
  }
  current.lowest_position = std::min(current.lowest_position, at);
  current.highest_position = std::max(current.highest_position, at);
  current.last_status = made.status;
  current.position_after = at;
  const std::uint8_t flag = current.homing ? made.status.homing : made.status.moving;
  if (flag != 0) {
    ++current.flag_reads;
    return;
  }
  end_motion(motion_end::ended, read.micros);
  // A read inside the loop is followed by its pause; the first read of the
  // wait is not.
  pause_ends_wait_ = current.reads > 1;
}

void run_analysis::take_description(const line &read) {
  const call &made = read.call;
  const bool failed = made.value < 0;
  ++facts_.description_reads;
  if (!facts_.description && (stage_ == stage::status_read || stage_ == stage::cleared)) {
    stage_ = stage::described;
    if (failed)
      fail(read, ending_kind::description_failed, reading_description_failed, "");
    else if (made.has_contents)
      facts_.description = made.description;
  } else if (stage_ == stage::homing || stage_ == stage::homed) {
    stage_ = stage::reread;
    if (failed)
      fail(read, ending_kind::description_failed, reading_description_failed, "after homing");
    else if (made.has_contents)
      facts_.reread = made.description;
  }
}

// home_zelm or move_zelm: a motion, and its wait, begin where it is taken.
void run_analysis::take_motion(const line &read) {
  const call &made = read.call;
  const bool homing = made.op == zelm_operation_home_zelm;
  stage_ = homing ? stage::homing : stage::moving;
  if (homing) facts_.homing_called = true;
  motion started;
  started.homing = homing;
  started.target = homing ? 0 : static_cast<std::int32_t>(made.arguments[1].number);
  started.line = read.number;
  started.start_us = read.micros;
  started.end_us = read.micros;
  started.position_before = last_position_;
  started.result = made.value;
  if (made.value != 0) {
    started.end = motion_end::refused;
    begin_motion(started);
    fail(read, homing ? ending_kind::homing_refused : ending_kind::move_refused,
         homing ? homing_failed : moving_failed, "");
    return;
  }
  begin_motion(started);
  in_wait_ = true;
}

void run_analysis::take_wheel_names(const call &made) {
  stage_ = stage::names;
  if (!made.has_contents) return;
  wheel_name_table names{};
  copy_slots(names, made);
  facts_.wheel_names = names;
}

void run_analysis::take_filter_names(const call &made) {
  stage_ = stage::filters;
  ++facts_.filter_reads;
  const auto letter = made.arguments[1].number - ZELM_FIRST_WHEEL_LETTER;
  if (!made.has_contents || letter < 0 || letter >= ZELM_WHEEL_LETTERS) return;
  filter_name_table names{};
  copy_slots(names, made);
  facts_.filter_names[static_cast<std::size_t>(letter)] = names;
}

// ---- The motions -----------------------------------------------------------------------

void run_analysis::begin_motion(const motion &started) {
  store_motion();
  current_ = started;
}

void run_analysis::end_motion(motion_end how, std::int64_t at_us) {
  if (!in_wait_) return;
  current_->end = how;
  if (how == motion_end::ended || how == motion_end::read_failed) current_->end_us = at_us;
  in_wait_ = false;
}

// The wait a call ended while its flag still read set.
void run_analysis::end_unfinished_wait() {
  const motion &current = *current_;
  if (current.duration_us() < gave_up_after_us()) {
    end_motion(motion_end::stopped, current.end_us);
    return;
  }
  end_motion(motion_end::gave_up, current.end_us);
  if (facts_.failure) return;
  program_failure gave_up;
  gave_up.kind = ending_kind::gave_up;
  gave_up.message = current.homing ? homing_failed : moving_failed;
  gave_up.line = current.line;
  gave_up.time_us = current.end_us;
  gave_up.wait = current;
  facts_.failure = std::move(gave_up);
}

// The motion done with: into the list, the tally and the picture.
void run_analysis::store_motion() {
  if (!current_) return;
  const motion done = *current_;
  current_.reset();
  if (done.homing) {
    if (!facts_.homing) facts_.homing = done;
  } else {
    tally_move(done);
  }
  facts_.last_motion = done;
  if (shown_.picture) keep_drawn_motion(done);
  add_bounded(facts_.motions, done, motions_each_end);
}

void run_analysis::tally_move(const motion &done) {
  move_tally &moves = facts_.moves;
  if (done.call_returned) ++moves.calls;
  if (done.end == motion_end::refused) {
    if (!moves.first_refused) moves.first_refused = done;
    return;
  }
  if (done.call_returned) ++moves.accepted;
  if (done.end != motion_end::ended) {
    if (!moves.first_unended) moves.first_unended = done;
    return;
  }
  ++moves.ended;
  if (past_limit(done)) {
    if (!moves.first_past_limit) moves.first_past_limit = done;
  } else {
    ++moves.within_limit;
  }
  if (!moves.longest || done.duration_us() > moves.longest->duration_us()) moves.longest = done;
  if (done.position_after && *done.position_after != done.target) {
    ++moves.missed;
    if (!moves.first_missed) moves.first_missed = done;
  } else {
    ++moves.at_target;
  }
}

// A home_zelm or move_zelm that never returned: a motion still, from its
// call to the crash or to the trace's end.
void run_analysis::end_open_motion() {
  const call &made = open_call_;
  const bool homing = made.op == zelm_operation_home_zelm;
  if (!call_open_ || (!homing && made.op != zelm_operation_move_zelm)) return;
  motion started;
  started.homing = homing;
  started.target = homing ? 0 : static_cast<std::int32_t>(made.arguments[1].number);
  started.line = open_call_line_;
  started.start_us = open_call_us_;
  started.end_us = std::max(open_call_us_, facts_.crash ? facts_.crash->time_us : facts_.end_us);
  started.position_before = last_position_;
  started.call_returned = false;
  if (facts_.crash)
    started.end = motion_end::crashed;
  else
    started.end = facts_.cut_line != 0 ? motion_end::trace_stops : motion_end::never_returned;
  begin_motion(started);
}

// ---- The rows of calls ---------------------------------------------------------------------

// A status read of the wait under way that shows its flag set.
bool run_analysis::flag_read(const call &made) const {
  if (!in_wait_ || !current_ || made.op != zelm_operation_get_zelm_status || made.value < 0 ||
      !made.has_contents || !made.fault.empty())
    return false;
  return (current_->homing ? made.status.homing : made.status.moving) != 0;
}

namespace {

std::array<int, 5> fields_of(const wheel_status &status) {
  return {status.position, status.homed, status.homing, status.moving, status.error};
}

}  // namespace

void run_analysis::fold_row(const line &read) {
  const call &made = read.call;
  if (open_ != nullptr) {
    pending_row &row = *open_;
    // A wait's read, most often, whatever else it shows; else the same row.
    const bool wait_read = row.of_reads && flag_read(made) && made.value == row.call.value &&
                           same_arguments(made, row.call);
    if (wait_read || same_row(row.call, made)) {
      ++row.count;
      row.last_us = read.micros;
      if (row.of_reads) {
        const std::array<int, 5> fields = fields_of(made.status);
        for (std::size_t index = 0; index < fields.size(); ++index) {
          field_range &range = row.fields[index];
          const int value = fields[index];
          range.last = value;
          if (value < range.lowest) range.lowest = value;
          if (value > range.highest) range.highest = value;
        }
      }
      return;
    }
    close_row();
  }
  pending_row &row = place_for_row();
  open_ = &row;
  row.line = read.number;
  row.time_us = row.last_us = read.micros;
  row.count = 1;
  row.call = made;
  row.of_reads = flag_read(made);
  if (row.of_reads) {
    const std::array<int, 5> fields = fields_of(made.status);
    for (std::size_t index = 0; index < fields.size(); ++index)
      row.fields[index] = {fields[index], fields[index], fields[index], fields[index]};
  }
}

// Where a new row is kept: among the first while there is room, else among
// the last, in place of the oldest of them, which is left out and counted.
run_analysis::pending_row &run_analysis::place_for_row() {
  bounded_list<call_row> &rows = facts_.rows;
  if (rows.first.size() < rows_each_end) return row_;
  if (last_rows_.size() < rows_each_end) {
    if (last_rows_.empty()) last_rows_.reserve(rows_each_end);
    return last_rows_.emplace_back();
  }
  pending_row &oldest = last_rows_[next_last_];
  ++rows.skipped;
  rows.skipped_calls += oldest.count;
  next_last_ = (next_last_ + 1) % rows_each_end;
  return oldest;
}

// The widest call of any row, for a table's column: measured again only
// for a call named otherwise than the last two measured (a wait's reads
// between the moves that each name their own target).
void run_analysis::note_width(const call &made) {
  for (std::size_t index = 0; index < measured_count_; ++index) {
    const measured_call &measured = measured_[(latest_measured_ + index) % measured_.size()];
    if (measured.op == made.op && measured.serial == made.serial &&
        same_arguments(measured.argument_count, measured.arguments, made)) {
      latest_measured_ = (latest_measured_ + index) % measured_.size();
      return;
    }
  }
  facts_.widest_call = std::max(facts_.widest_call, trace::call_text(made).size());
  if (measured_count_ < measured_.size()) ++measured_count_;
  latest_measured_ = (latest_measured_ + 1) % measured_.size();
  measured_call &kept = measured_[latest_measured_];
  kept.op = made.op;
  kept.argument_count = made.argument_count;
  kept.arguments = made.arguments;
  kept.serial = made.serial;
}

// The row as a table shows it: what changed among its reads as ranges.
call_row run_analysis::row_text(const pending_row &pending) {
  call_row row;
  row.line = pending.line;
  row.time_us = pending.time_us;
  row.call = trace::call_text(pending.call);
  row.result = result_text(pending.call);
  row.fault = pending.call.fault;
  row.count = pending.count;
  const bool changed =
      pending.of_reads &&
      std::any_of(pending.fields.begin(), pending.fields.end(),
                  [](const field_range &range) { return range.lowest != range.highest; });
  if (!changed) {
    row.shows = shows_text(pending.call);
    return row;
  }
  static constexpr const char *names[] = {"position", "homed", "homing", "moving", "error"};
  std::string &shows = row.shows;
  shows.reserve(96);
  const auto put = [&shows](int value) {
    char digits[12];
    shows.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  for (std::size_t index = 0; index < pending.fields.size(); ++index) {
    const field_range &range = pending.fields[index];
    if (index > 0) shows += ' ';
    shows += names[index];
    shows += '=';
    put(range.first);
    if (range.lowest == range.highest) continue;
    shows += "..";
    put(range.last);
    if (range.lowest < std::min(range.first, range.last) ||
        range.highest > std::max(range.first, range.last)) {
      shows += " (";
      put(range.lowest);
      shows += " to ";
      put(range.highest);
      shows += ')';
    }
  }
  shows += " over ";
  shows += duration_text(span_us(pending.time_us, pending.last_us));
  return row;
}

// The row done with: its text among the first, and to what takes every row.
void run_analysis::close_row() {
  if (open_ == nullptr) return;
  const pending_row &row = *open_;
  open_ = nullptr;
  note_width(row.call);
  if (every_row_ != nullptr) every_row_->take(row_text(row));
  ++facts_.rows.total;
  if (&row == &row_) {
    if (facts_.rows.first.empty()) facts_.rows.first.reserve(rows_each_end);
    facts_.rows.first.push_back(row_text(row));
  }
}

// ---- For a picture ------------------------------------------------------------------------

void run_analysis::keep_read(std::int64_t time_us, bool failed, const wheel_status &status) {
  run_facts &run = facts_;
  if (run.bins.empty() && run.reads.size() < reads_kept) {
    // Room for all it keeps at once: grown, it is copied over and over.
    if (run.reads.empty()) run.reads.reserve(reads_kept);
    run.reads.push_back({time_us, failed, status});
    return;
  }
  // Most reads fall in the last bin: no division for them, and taken in
  // as merge_bin would take a bin of the one read.
  if (!run.bins.empty() && time_us >= run.bins.back().start_us &&
      span_us(run.bins.back().start_us, time_us) < run.bin_us) {
    read_bin &last = run.bins.back();
    ++last.reads;
    if (failed) {
      ++last.failed;
      return;
    }
    last.homing_set += status.homing != 0 ? 1 : 0;
    last.moving_set += status.moving != 0 ? 1 : 0;
    const std::int16_t at = status.position;
    last.lowest = last.any_position ? std::min(last.lowest, at) : at;
    last.highest = last.any_position ? std::max(last.highest, at) : at;
    last.last_position = at;
    last.any_position = true;
    return;
  }
  time_bins<read_bin> binned{run.bins, run.bin_us, run.start_us};
  if (run.bins.empty()) binned.start(run.reads, time_us, &read_time);
  binned.add(time_us, bin_of(status_read{time_us, failed, status}));
}

void run_analysis::keep_drawn_motion(const motion &done) {
  run_facts &run = facts_;
  if (run.motion_bins.empty() && run.drawn_motions.size() < motions_kept) {
    run.drawn_motions.push_back(done);
    return;
  }
  time_bins<motion_bin> binned{run.motion_bins, run.motion_bin_us, run.start_us};
  if (run.motion_bins.empty()) binned.start(run.drawn_motions, done.start_us, &motion_time);
  binned.add(done.start_us, bin_of(done));
}

// ---- The end: the checks and the verdict --------------------------------------------------

void run_analysis::finish(std::uint64_t cut_line) {
  run_facts &run = facts_;
  run.cut_line = cut_line;
  const bool waiting = in_wait_;
  if (in_wait_) {
    motion_end how = motion_end::cut_short;
    if (run.crash)
      how = motion_end::crashed;
    else if (cut_line != 0)
      how = motion_end::trace_stops;
    else if (call_open_)
      how = motion_end::never_returned;
    end_motion(how, current_->end_us);
  }
  const std::optional<motion> wait = waiting ? current_ : std::nullopt;
  end_open_motion();
  store_motion();
  close_row();
  for (std::size_t index = 0; index < last_rows_.size(); ++index)
    run.rows.last.push_back(row_text(last_rows_[(next_last_ + index) % last_rows_.size()]));
  if (last_call_made_) run.last_call = trace::call_text(*last_call_made_);
  if (call_open_) {
    // What the program was doing: the wait under way, where the call is
    // one of its reads.
    const bool of_wait = wait && open_call_.op == zelm_operation_get_zelm_status;
    open_call unreturned;
    unreturned.call = trace::call_text(open_call_);
    unreturned.doing = doing_text(open_call_, of_wait ? &*wait : nullptr);
    unreturned.line = open_call_line_;
    unreturned.time_us = open_call_us_;
    if (!run.crash && cut_line == 0)
      mark(open_call_us_, open_call_line_, unreturned.call, mark_kind::never_returned,
           "never returned");
    run.unreturned = std::move(unreturned);
  }
  if (cut_line != 0)
    mark(run.end_us, cut_line, "", mark_kind::trace_stops, "the trace stops");
  run.checks = make_checks(run);
  run.outcome = judge(run);
}

}  // namespace zelm_trace
