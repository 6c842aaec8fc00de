/*
 * Turns the lines of a recorded trace into the facts of one run: folded rows, motions, status
 * reads for a picture, checks and a verdict. Lines go to take() in trace order; a call line passes
 * through note_call and then to a handler that moves stage_ on, while a home or move opens a wait
 * that later status reads feed. The first failure is held in failure_, and waits live at the back
 * of facts_.motions. finish() comes after the last line: it closes what is still open, makes the
 * checks, then judges, since the verdict reads both.
 */
#include "zelm-trace/run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "exerciser/messages.h"

namespace zelm_trace {

namespace {

using trace::call;
using trace::line_kind;

// Status reads drawn one by one up to this many; past it, in bins.
constexpr std::size_t reads_kept = 4000;
// Widening halves the number of bins and doubles their width, so a run of any length stays within
// this many.
constexpr std::size_t most_bins = 2048;

using exerciser::homing_failed;
using exerciser::moving_failed;
using exerciser::no_wheels_found;
using exerciser::open_failed;
using exerciser::reading_description_failed;
using exerciser::reading_status_failed;

// The kind of result comes from the operation's shape, so a pointer result is told by null_result
// alone and value is read for int32 results only. An operation with none of these kinds gives an
// empty text.
std::string result_text(const call &made) {
  switch (trace::shape(made.op).result) {
    case trace::result_kind::list: return made.null_result ? "null" : "list";
    case trace::result_kind::handle:
      return made.null_result ? "null" : "wheel";
    case trace::result_kind::int32: return std::to_string(made.value);
  }
  return "";
}

// "move_zelm returned 7"
std::string returned(const call &made) {
  return std::string(trace::shape(made.op).name) + " returned " +
         result_text(made);
}

// Empty when the call carries no contents, so fields that were not filled are not printed as
// zeros. Whatever is added here must be compared in same_contents too, or calls that show
// different texts would fold into one row.
std::string shows_text(const call &made) {
  if (!made.has_contents) return "";
  switch (made.op) {
    case zelm_operation_enumerate_wheels: {
      const std::size_t count = made.devices.size();
      return std::to_string(count) + (count == 1 ? " wheel" : " wheels") +
             (made.devices_cut ? " and more" : "");
    }
    case zelm_operation_get_zelm_status: {
      const wheel_status &status = made.status;
      return "position=" + std::to_string(status.position) +
             " homed=" + std::to_string(status.homed) +
             " homing=" + std::to_string(status.homing) +
             " moving=" + std::to_string(status.moving) +
             " error=" + std::to_string(status.error);
    }
    case zelm_operation_get_zelm_description:
      return "filter_count=" + std::to_string(made.description.filter_count);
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
  return "";
}

// Serves both name tables, taking the number of slots from the table itself. Each slot is copied
// whole, bytes after a NUL included and none added, so that names_end_in_slots can later judge the
// bytes as the library left them.
template <typename table>
void copy_slots(table &into, const call &made) {
  for (std::size_t slot = 0; slot < std::size(into.names); ++slot)
    for (std::size_t at = 0; at < ZELM_NAME_SLOT_SIZE; ++at)
      into.names[slot][at] = static_cast<char>(made.slots[slot][at]);
}

std::string position_text(std::int32_t position) {
  return "position " + std::to_string(position);
}

// What the program was doing when a call of this kind was under way.
std::string doing(const call &made, const std::optional<motion> &waiting) {
  // `waiting` matters for a status read only: inside a wait, the read is told as the motion it
  // watches, such as "moving to position 3". Every other operation is named by itself, and a move
  // takes its target from its own second argument.
  switch (made.op) {
    case zelm_operation_enumerate_wheels: return "listing the wheels";
    case zelm_operation_wheels_free_enumeration: return "freeing the device list";
    case zelm_operation_open_zelm: return "opening the wheel";
    case zelm_operation_close_zelm: return "closing the wheel";
    case zelm_operation_exit_zelm: return "ending its use of the library";
    case zelm_operation_get_zelm_status:
      if (waiting) {
        return waiting->homing ? "homing"
                               : "moving to " + position_text(waiting->target);
      }
      return "reading the wheel's status";
    case zelm_operation_get_zelm_description: return "reading the description";
    case zelm_operation_clear_error_zelm: return "clearing the wheel's error";
    case zelm_operation_home_zelm: return "homing";
    case zelm_operation_move_zelm:
      return "moving to " + position_text(static_cast<std::int32_t>(
                                made.arguments[1].number));
    case zelm_operation_read_wheel_names_zelm: return "reading the wheel names";
    case zelm_operation_read_filter_names_zelm:
      return "reading the filter names";
    case ZELM_OPERATION_COUNT: break;
  }
  return "calling the library";
}

// The range is spelled out, 0x20 to 0x7e, so the answer does not depend on the locale as
// std::isprint would.
bool printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7f; }

std::string reads_text(std::uint64_t reads) {
  return std::to_string(reads) + (reads == 1 ? " status read" : " status reads");
}


// "homing" or "moving to position 3": the motion a wait was for.
std::string motion_words(const motion &wait) {
  return wait.homing ? "homing" : "moving to " + position_text(wait.target);
}

bool same_argument(const trace::argument &one, const trace::argument &other) {
  return one.kind == other.kind && one.handle == other.handle && one.list == other.list &&
         one.serial == other.serial && one.number == other.number;
}

bool same_arguments(const call &one, const call &other) {
  if (one.argument_count != other.argument_count) return false;
  for (std::size_t index = 0; index < one.argument_count; ++index)
    if (!same_argument(one.arguments[index], other.arguments[index])) return false;
  return true;
}

// Compares what names a call, not its result or contents. take() uses it to tell whether the open
// call already held is the one being named again.
bool same_named(const call &one, const call &other) {
  return one.op == other.op && one.serial == other.serial && same_arguments(one, other);
}

// What a row shows of two calls' contents, the same for both.
bool same_contents(const call &one, const call &other) {
  // Looking at one side is enough here: same_row has already found op and has_contents equal
  // before it asks.
  if (!one.has_contents) return true;
  switch (one.op) {
    case zelm_operation_enumerate_wheels:
      // A row shows how many wheels were listed, not which, so two lists of equal length count as
      // the same.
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
  // The cheap fields come first and the arguments and contents last, so that most differing calls
  // are told apart early. same_contents relies on op and has_contents having been compared before
  // it.
  return one.op == other.op && one.value == other.value &&
         one.null_result == other.null_result && one.has_contents == other.has_contents &&
         one.fault == other.fault && one.serial == other.serial &&
         same_arguments(one, other) && same_contents(one, other);
}

// The last wait, where it ended so.
std::optional<motion> last_wait_ended(const std::vector<motion> &motions, motion_end end) {
  // Looks at the last motion alone: an earlier one that ended in this way is not what the run was
  // doing at its end.
  if (motions.empty() || motions.back().end != end) return std::nullopt;
  return motions.back();
}

// `into` taking in the reads of `from`, its positions the later.
void merge_bin(read_bin &into, const read_bin &from) {
  // A bin without a position has no meaningful lowest or highest, so it must neither widen the
  // other's range nor take part in min and max. For example 2..5 taking in 3..7 becomes 2..7,
  // while an empty bin taking in 3..7 becomes 3..7.
  if (from.any_position) {
    into.lowest = into.any_position ? std::min(into.lowest, from.lowest) : from.lowest;
    into.highest = into.any_position ? std::max(into.highest, from.highest) : from.highest;
    // Right only when `from` is the later of the two, so callers merge in time order. start_us is
    // left to the caller.
    into.last_position = from.last_position;
    into.any_position = true;
  }
  into.reads += from.reads;
  into.failed += from.failed;
  into.homing_set += from.homing_set;
  into.moving_set += from.moving_set;
}

// The search is bounded by the slot, so a name that fills it without a NUL is found out and not
// read past its end.
bool slot_ended(const char (&slot)[ZELM_NAME_SLOT_SIZE]) {
  return std::find(std::begin(slot), std::end(slot), '\0') != std::end(slot);
}

std::string wheel_letter(int index) {
  return std::string(1, static_cast<char>(ZELM_FIRST_WHEEL_LETTER + index));
}

}  // namespace

// Rounded in whole numbers, half up: the same text on every platform, whose
// floating-point printing may round a tie either way.
std::string duration_text(std::int64_t us) {
  // The limits lie where rounding would reach the next form. 999,499 us gives "999 ms", but
  // 999,500 would give 1000 ms and becomes "1.0 s". In the same way 99,949,999 us gives "99.9 s"
  // and 99,950,000 gives "100 s". Negative times count as zero.
  char text[32];
  if (us < 0) us = 0;
  if (us < 999'500) {
    static_cast<void>(std::snprintf(text, sizeof text, "%" PRId64 " ms", (us + 500) / 1000));
  } else if (us < 99'950'000) {
    const std::int64_t tenths = (us + 50'000) / 100'000;
    static_cast<void>(std::snprintf(text, sizeof text, "%" PRId64 ".%" PRId64 " s",
                                    tenths / 10, tenths % 10));
  } else {
    // Rounded without adding first: a time as long as the time stamps'
    // range does not overflow.
    static_cast<void>(std::snprintf(text, sizeof text, "%" PRId64 " s",
                                    us / 1'000'000 + (us % 1'000'000 >= 500'000 ? 1 : 0)));
  }
  return text;
}

// The cast to an unsigned byte comes first: a negative id would otherwise be sign-extended and
// print as more than two hex digits. 0x41 gives 'A' in quotes, 0x00 gives "the byte 0x00".
std::string wheel_id_text(signed char id) {
  const auto byte = static_cast<std::uint8_t>(id);
  char text[24];
  if (printable(byte))
    static_cast<void>(std::snprintf(text, sizeof text, "'%c'", byte));
  else
    static_cast<void>(std::snprintf(text, sizeof text, "the byte 0x%02x", byte));
  return text;
}

// Rounds to whole milliseconds before splitting them, so that a carry reaches the seconds:
// 1,999,500 us is 2000 ms and gives "2.000", not "1.1000". As in duration_text, the remainder is
// tested instead of adding first, which cannot overflow.
std::string seconds_text(std::int64_t us) {
  if (us < 0) us = 0;
  const std::int64_t ms = us / 1000 + (us % 1000 >= 500 ? 1 : 0);
  char text[32];
  static_cast<void>(
      std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, ms / 1000, ms % 1000));
  return text;
}

// A limit that is a whole number of seconds or milliseconds is written exactly: 30,000,000 us
// gives "30 s", where duration_text would give "30.0 s". Others, such as 1,500,000 us, fall
// through to the rounded form, "1.5 s".
std::string limit_text(std::int64_t us) {
  if (us >= 1'000'000 && us % 1'000'000 == 0) return std::to_string(us / 1'000'000) + " s";
  if (us < 1'000'000 && us % 1000 == 0) return std::to_string(us / 1000) + " ms";
  return duration_text(us);
}

// The count read after homing wins over the one read before. 0 stands for a run that read no
// description as well as for a wheel that reported none.
std::int16_t run_facts::filter_count() const {
  if (reread) return reread->filter_count;
  if (description) return description->filter_count;
  return 0;
}

// ---- Taking the lines -----------------------------------------------------

void run_analysis::take(const line &read) {
  run_facts &run = facts_;
  // A first_line of 0 means that no line was taken yet. The time of the first line becomes the
  // origin of the bins, so it has to be set before any status read is kept.
  if (run.first_line == 0) {
    run.first_line = read.number;
    run.start_us = read.micros;
  }
  // Moved on by every line, whatever its kind, so that a trace that breaks off has its true end
  // for cut_short_ending and end_open_motion.
  run.last_line = read.number;
  run.end_us = read.micros;
  switch (read.kind) {
    case line_kind::header:
      run.header = read.header;
      return;
    case line_kind::pause:
      // The back of motions is there to be used whenever either flag is set: take_motion pushes
      // the motion before it sets in_wait_, and pause_ends_wait_ is set only by a read of such a
      // wait.
      ++run.pauses;
      // The wait pauses after each read of its loop, the one that found
      // the flag clear too.
      if (in_wait_ || pause_ends_wait_) ++run.motions.back().pauses;
      // One pause at most is credited after the wait has ended; later ones belong to no motion.
      pause_ends_wait_ = false;
      return;
    case line_kind::no_library:
      run.no_library_reason = read.text;
      return;
    case line_kind::calling:
      // The same call named again is not copied again.
      if (!same_named(open_call_, read.call)) open_call_ = read.call;
      // Line and time are renewed even where the record was kept, since the endings point at this
      // calling and not at an earlier one of the same name.
      open_call_line_ = read.number;
      open_call_us_ = read.micros;
      call_open_ = true;
      return;
    case line_kind::crash:
      // call_open_ is left as it stands, so that crash_ending can still say which call was under
      // way. The outcome itself waits for finish().
      crashed_ = true;
      run.crash_what = read.text;
      crash_line_ = read.number;
      crash_us_ = read.micros;
      crash_call_ = trace::call_text(read.call);
      return;
    case line_kind::call:
      // A pause that follows another call is not the wait's own, so the credit lapses here.
      // take_call runs afterwards and may grant it anew.
      pause_ends_wait_ = false;
      // A line of another operation leaves the open call open. One still open at the end is taken
      // as never returned.
      if (call_open_ && open_call_.op == read.call.op) call_open_ = false;
      take_call(read);
      return;
  }
}

void run_analysis::fold_row(const line &read) {
  const call &made = read.call;
  std::vector<call_row> &rows = facts_.rows;
  // A run of equal calls becomes one row with the line and time of its first call and a growing
  // count. Only neighbours fold: the same call after a different one starts a new row.
  if (!rows.empty() && same_row(last_row_call_, made)) {
    ++rows.back().count;
    return;
  }
  call_row row;
  row.line = read.number;
  row.time_us = read.micros;
  row.call = trace::call_text(made);
  row.result = result_text(made);
  row.shows = shows_text(made);
  row.fault = made.fault;
  rows.push_back(std::move(row));
  // Copied only when a row is begun. Calls folded into the row equal this one in all that same_row
  // compares, so the next comparison gives the same answer.
  last_row_call_ = made;
}

// ---- The status reads for a picture -----------------------------------------

void run_analysis::keep_read(std::int64_t time_us, bool failed,
                             const wheel_status &status) {
  // The test for empty bins is needed beside the size: start_bins clears the reads, and without it
  // the next read would be kept singly again. With 4000 kept, the 4001st read is the one that
  // starts the bins.
  if (facts_.bins.empty() && facts_.reads.size() < reads_kept) {
    facts_.reads.push_back({time_us, failed, status});
    return;
  }
  if (facts_.bins.empty()) start_bins(time_us);
  add_to_bin(time_us, failed, status);
}

// From one by one to bins: as wide as the reads so far need.
void run_analysis::start_bins(std::int64_t time_us) {
  // Doubles from 1 ms until the present time falls in the lower half of the bins, which leaves
  // room before the first widening. Ten seconds in, 10,000,000 / 1000 is 10,000, and 2000, 4000
  // and 8000 us are still too narrow; 16,000 us gives index 625, below 1024.
  facts_.bin_us = 1000;
  while ((time_us - facts_.start_us) / facts_.bin_us >=
         static_cast<std::int64_t>(most_bins / 2))
    facts_.bin_us *= 2;
  // The kept reads are replayed in their order, which merge_bin needs for last_position, and
  // before they are cleared. After this the picture draws from bins alone.
  for (const status_read &kept : facts_.reads)
    add_to_bin(kept.time_us, kept.failed, kept.status);
  facts_.reads.clear();
  facts_.reads.shrink_to_fit();
}

// Counts from the run's first line, not from the first read, so that time spent before any read
// takes up bins too. A bin holds its start and not its end: with 1000 us bins, 999 us after the
// start is bin 0 and 1000 us is bin 1.
std::size_t run_analysis::bin_index(std::int64_t at_us) const {
  return static_cast<std::size_t>((at_us - facts_.start_us) / facts_.bin_us);
}

// Widening comes first because it changes bin_us, and with it the index of this read. One read far
// ahead in time may need several rounds.
void run_analysis::add_to_bin(std::int64_t at_us, bool failed, const wheel_status &status) {
  while (bin_index(at_us) >= most_bins) widen_bins();
  std::vector<read_bin> &bins = facts_.bins;
  const std::size_t index = bin_index(at_us);
  // Bins skipped over are made as well, with their start times and no reads, so a bin's place in
  // the vector always gives its time. With 3 bins and index 6, bins 3 to 6 are added.
  if (index >= bins.size()) {
    const std::size_t old = bins.size();
    bins.resize(index + 1);
    for (std::size_t fill = old; fill < bins.size(); ++fill)
      bins[fill].start_us = facts_.start_us + static_cast<std::int64_t>(fill) * facts_.bin_us;
  }
  // The read is made into a bin of its own so that merge_bin is the one place that knows how to
  // combine them. A failed read is counted but brings no position and no flags.
  read_bin one;
  one.reads = 1;
  if (failed) {
    one.failed = 1;
  } else {
    one.homing_set = status.homing != 0 ? 1 : 0;
    one.moving_set = status.moving != 0 ? 1 : 0;
    one.lowest = one.highest = one.last_position = status.position;
    one.any_position = true;
  }
  merge_bin(bins[index], one);
}

// Twice as wide: each bin takes its right neighbour in.
void run_analysis::widen_bins() {
  std::vector<read_bin> &bins = facts_.bins;
  // Rounded up, so that an odd last bin without a neighbour keeps its place: 5 bins become 3, from
  // 0 and 1, 2 and 3, and 4 alone.
  std::vector<read_bin> wider((bins.size() + 1) / 2);
  for (std::size_t index = 0; index < bins.size(); ++index) {
    read_bin &into = wider[index / 2];
    // The even bin is the earlier of its pair and gives the start. Going from left to right also
    // keeps last_position that of the later bin.
    if (index % 2 == 0) into.start_us = bins[index].start_us;
    merge_bin(into, bins[index]);
  }
  bins = std::move(wider);
  // Must go with the halving above: bin_index divides by this width, and a time that fell in bin 7
  // has to fall in bin 3 from now on.
  facts_.bin_us *= 2;
}

// ---- The calls ----------------------------------------------------------------

void run_analysis::end_motion(motion_end how, std::int64_t at_us) {
  // Without a wait under way this does nothing, so a motion already closed keeps its end.
  if (!in_wait_) return;
  motion &current = facts_.motions.back();
  current.end = how;
  // Only a read that settled the wait gives it a new end time. A wait given up, stopped or cut off
  // keeps the time of its last read, or its start if none came.
  if (how == motion_end::ended || how == motion_end::read_failed) current.end_us = at_us;
  in_wait_ = false;
}

// The first failure the program saw: at the call of `read`, which it ended
// with `message`.
void run_analysis::fail(const line &read, const char *message, const std::string &verdict) {
  // The first failure stands, and later ones are dropped: they may only follow from it. The call's
  // result is put in parentheses after the verdict, as in "Failed: the library refused to home the
  // wheel (home_zelm returned 7)".
  if (failure_) return;
  const call &made = read.call;
  ending failed;
  failed.kind = ending_kind::failed;
  failed.message = message;
  failed.line = read.number;
  failed.time_us = read.micros;
  failed.call = trace::call_line(made);
  failed.detail = returned(made);
  failed.verdict = "Failed: " + verdict + " (" + failed.detail + ")";
  failure_ = failed;
}

void run_analysis::take_call(const line &read) {
  // Goes before the handlers: it needs last_call_made_ and shutdown_seen_ as they were before this
  // call. The end of an open wait must likewise come before take_motion, which pushes a new motion
  // and so changes which one is at the back.
  note_call(read);
  // A call other than a status read ends a wait whose flag still read set:
  // the program gave up at its limit, or was stopped.
  if (in_wait_ && read.call.op != zelm_operation_get_zelm_status) end_unfinished_wait();

  switch (read.call.op) {
    case zelm_operation_enumerate_wheels: take_list(read); return;
    case zelm_operation_open_zelm:
      // Only an open that follows the first listing moves the stage on, but a null result is a
      // failure at any stage.
      if (stage_ == stage::listed) stage_ = stage::opened;
      if (read.call.null_result)
        fail(read, open_failed, "the first wheel listed would not open");
      return;
    case zelm_operation_get_zelm_status: take_status(read); return;
    case zelm_operation_clear_error_zelm:
      stage_ = stage::cleared;
      cleared_ = true;
      // Remembers what the clear was for, so that error_cleared can name the error in its text. It
      // stays unset when no first status was read.
      if (facts_.first_status) cleared_error_ = facts_.first_status->error;
      return;
    case zelm_operation_get_zelm_description: take_description(read); return;
    case zelm_operation_home_zelm:
    case zelm_operation_move_zelm: take_motion(read); return;
    case zelm_operation_read_wheel_names_zelm: take_wheel_names(read.call); return;
    case zelm_operation_read_filter_names_zelm: take_filter_names(read.call); return;
    case zelm_operation_close_zelm:
    case zelm_operation_exit_zelm:
    case zelm_operation_wheels_free_enumeration:
      // Any one of the three calls counts as the start of the shutdown. It is set after note_call
      // has looked at it, which is how note_call knows the first of them.
      shutdown_seen_ = true;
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
  fold_row(read);
  // contract_kept cuts this text at its first colon to say where the first marked call is, so the
  // "line N: " in front has to stay.
  if (!made.fault.empty())
    facts_.violations.push_back("line " + std::to_string(read.number) + ": " +
                                trace::call_line(made));
  const bool shutdown = made.op == zelm_operation_close_zelm ||
                        made.op == zelm_operation_exit_zelm ||
                        made.op == zelm_operation_wheels_free_enumeration;
  if (shutdown && !shutdown_seen_) {
    // last_call_made_ is still the call before the shutdown here, because it is replaced further
    // down. If the shutdown is the first call of all, stopped_after_ stays empty and
    // stopped_ending says "it began".
    if (last_call_made_) stopped_after_ = doing(*last_call_made_, std::nullopt);
    if (!shutdown_us_) shutdown_us_ = read.micros;
  }
  last_call_line_ = read.number;
  // A run of status reads names one call: kept once, not copied for each.
  const bool same_read = made.op == zelm_operation_get_zelm_status &&
                         last_call_made_ &&
                         last_call_made_->op == zelm_operation_get_zelm_status &&
                         same_argument(last_call_made_->arguments[0], made.arguments[0]);
  // After a run of reads the record kept is the run's first, so its status may be out of date; its
  // operation and handle are what the endings use it for.
  if (!same_read) last_call_made_ = made;
}

// The wait a call ended while its flag still read set.
void run_analysis::end_unfinished_wait() {
  // The time runs from the motion's call to its last read, not to the call that ended the wait.
  // Below the program's give-up time the wait was broken off from outside, which is no failure;
  // from that time on it ran into its limit.
  const motion &current = facts_.motions.back();
  if (current.duration_us() < gave_up_after_us()) {
    end_motion(motion_end::stopped, current.end_us);
    return;
  }
  end_motion(motion_end::gave_up, current.end_us);
  // A failure seen earlier keeps its place, as in fail().
  if (!failure_) failure_ = gave_up_ending(current);
}

ending run_analysis::gave_up_ending(const motion &wait) const {
  const std::string limit = limit_text(facts_.wait_limit_us);
  ending gave_up;
  gave_up.kind = ending_kind::gave_up;
  gave_up.message = wait.homing ? homing_failed : moving_failed;
  // The line is that of the motion's call, where the trouble began, while the time is that of the
  // last read. With a limit of 30 s the verdict may read "Failed: the wheel did not reach position
  // 3 within 30 s (moving still set after 30.1 s and 300 status reads)".
  gave_up.line = wait.line;
  gave_up.time_us = wait.end_us;
  gave_up.detail = std::string(wait.homing ? "homing" : "moving") + " still set after " +
                   duration_text(wait.duration_us()) + " and " + reads_text(wait.reads);
  gave_up.verdict =
      wait.homing ? "Failed: the wheel did not finish homing within " + limit
                  : "Failed: the wheel did not reach " + position_text(wait.target) +
                        " within " + limit;
  gave_up.verdict += " (" + gave_up.detail + ")";
  return gave_up;
}

void run_analysis::take_list(const line &read) {
  // The run is told by its first listing; a later one still has its row and count but changes
  // nothing here. The stage moves on even when the list is null, and the failure is recorded
  // beside it.
  if (stage_ != stage::start) return;
  const call &made = read.call;
  facts_.devices = made.devices;
  facts_.devices_cut = made.devices_cut;
  stage_ = stage::listed;
  if (made.null_result) fail(read, no_wheels_found, "the library found no wheel attached");
}

void run_analysis::take_status(const line &read) {
  const call &made = read.call;
  ++facts_.status_reads;
  // A negative value is a failed read. has_contents is asked separately, since a read that did not
  // fail may still have no status recorded with it.
  const bool failed = made.value < 0;
  keep_read(read.micros, failed, made.status);
  if (made.has_contents) last_position_ = made.status.position;
  // Stands before the branch for waits because the first status after the clear may well be a read
  // of the homing wait. Only that first one is kept, so later errors do not change the check.
  if (cleared_ && !status_after_clear_ && made.has_contents)
    status_after_clear_ = made.status;
  if (in_wait_) {
    take_wait_read(read);
    return;
  }
  // Outside a wait, just the first read after the open is judged. Others are counted and drawn,
  // nothing more.
  if (stage_ != stage::opened) return;
  stage_ = stage::status_read;
  if (failed)
    fail(read, reading_status_failed, "the wheel did not report its status");
  else if (made.has_contents)
    facts_.first_status = made.status;
}

// A status read of a wait: it goes on while the motion's flag reads set.
void run_analysis::take_wait_read(const line &read) {
  const call &made = read.call;
  motion &current = facts_.motions.back();
  ++current.reads;
  // Set before the outcome is known, so that a wait later broken off is measured up to its last
  // read.
  current.end_us = read.micros;
  if (made.value < 0) {
    end_motion(motion_end::read_failed, read.micros);
    fail(read, reading_status_failed,
         "the wheel did not report its status while " + motion_words(current));
    return;
  }
  // Counted, but the flag is unknown, so the wait goes on.
  if (!made.has_contents) return;
  current.last_status = made.status;
  current.position_after = made.status.position;
  // Each motion watches its own flag: a move ends when moving reads 0, whatever homing says. The
  // status is stored first, so last_status and position_after are from the very read that ended
  // the wait.
  const std::uint8_t flag = current.homing ? made.status.homing : made.status.moving;
  if (flag != 0) return;
  end_motion(motion_end::ended, read.micros);
  // A read inside the loop is followed by its pause; the first read of the
  // wait is not.
  pause_ends_wait_ = current.reads > 1;
}

void run_analysis::take_description(const line &read) {
  const call &made = read.call;
  const bool failed = made.value < 0;
  // The stage tells the two readings apart: one before homing, one after. A failed first reading
  // moves the stage on too, so that a repeat is not taken for it.
  if (!facts_.description && (stage_ == stage::status_read || stage_ == stage::cleared)) {
    stage_ = stage::described;
    if (failed)
      fail(read, reading_description_failed, "the wheel did not report its description");
    else if (made.has_contents)
      facts_.description = made.description;
  } else if (stage_ == stage::homing || stage_ == stage::homed) {
    // end_motion does not touch stage_, so the reading that follows the homing wait arrives with
    // the stage still at homing. Moving on to reread means that further readings are not taken.
    stage_ = stage::reread;
    if (failed)
      fail(read, reading_description_failed,
           "the wheel did not report its description after homing");
    else if (made.has_contents)
      facts_.reread = made.description;
  }
}

// home_zelm or move_zelm: a motion, and its wait, begin where it is taken.
void run_analysis::take_motion(const line &read) {
  const call &made = read.call;
  const bool homing = made.op == zelm_operation_home_zelm;
  // A home call has no target, so it carries 0; readers of target look at homing first.
  const std::int32_t target =
      homing ? 0 : static_cast<std::int32_t>(made.arguments[1].number);
  stage_ = homing ? stage::homing : stage::moving;
  motion started;
  started.homing = homing;
  started.target = target;
  started.line = read.number;
  started.start_us = read.micros;
  // Equal to the start, so that the duration is 0 until a read moves it on.
  started.end_us = read.micros;
  started.position_before = last_position_;
  started.result = made.value;
  // Any value but 0 is a refusal. The motion is still listed, but no wait opens, and status reads
  // that follow are not counted to it.
  if (made.value != 0) {
    started.end = motion_end::refused;
    facts_.motions.push_back(started);
    fail(read, homing ? homing_failed : moving_failed,
         homing ? std::string("the library refused to home the wheel")
                : "the library refused to move the wheel to " + position_text(target));
    return;
  }
  facts_.motions.push_back(started);
  // Set after the push: from here on, reads and pauses are written to the back of motions.
  in_wait_ = true;
}

// A home_zelm or move_zelm that never returned: a motion still, from its
// call to the crash or to the trace's end.
void run_analysis::end_open_motion() {
  const call &made = open_call_;
  const bool homing = made.op == zelm_operation_home_zelm;
  // Only a home or move named as begun and never closed by its own call line makes a motion here;
  // any other open call is left to the endings.
  if (!call_open_ || (!homing && made.op != zelm_operation_move_zelm)) return;
  motion started;
  started.homing = homing;
  started.target = homing ? 0 : static_cast<std::int32_t>(made.arguments[1].number);
  started.line = open_call_line_;
  started.start_us = open_call_us_;
  // A crash ends it at the crash, otherwise the trace's last line does. The max keeps the duration
  // from being negative.
  started.end_us = std::max(open_call_us_, crashed_ ? crash_us_ : facts_.end_us);
  started.position_before = last_position_;
  started.end = crashed_ ? motion_end::crashed : motion_end::cut_short;
  facts_.motions.push_back(started);
}

void run_analysis::take_wheel_names(const call &made) {
  stage_ = stage::names;
  // The stage counts as reached even without contents; the table then stays unset and the name
  // check passes over it.
  if (!made.has_contents) return;
  wheel_name_table names{};
  copy_slots(names, made);
  facts_.wheel_names = names;
}

void run_analysis::take_filter_names(const call &made) {
  stage_ = stage::filters;
  // Counts attempts, not tables: judge() takes the program's sequence as complete once there is
  // one for every letter, whether or not each brought names.
  ++filter_reads_;
  const auto letter = made.arguments[1].number - ZELM_FIRST_WHEEL_LETTER;
  // The letter comes from the call's argument, so it is checked before it serves as an index. A
  // second reading of the same letter replaces the first.
  if (!made.has_contents || letter < 0 || letter >= ZELM_WHEEL_LETTERS) return;
  filter_name_table names{};
  copy_slots(names, made);
  facts_.filter_names[static_cast<std::size_t>(letter)] = names;
}

// ---- The end: the checks and the verdict ------------------------------------

void run_analysis::finish() {
  // The wait is closed before end_open_motion, which may push another motion and take its place at
  // the back. The checks come next because judge() searches them.
  if (in_wait_) {
    end_motion(crashed_ ? motion_end::crashed : motion_end::cut_short,
               facts_.motions.back().end_us);
  }
  end_open_motion();
  make_checks();
  judge();
}

void run_analysis::judge() {
  ending &out = facts_.outcome;
  // The order is the rule: each question is asked only when the ones before it were answered no. A
  // recorder without its library has nothing to judge; a crash outweighs an earlier failure, and a
  // failure outweighs how the trace ended.
  if (!facts_.no_library_reason.empty()) {
    out.kind = ending_kind::no_library;
    out.verdict =
        "The recorder could not use the real library: " + facts_.no_library_reason;
    return;
  }
  if (crashed_) {
    out = crash_ending();
    return;
  }
  if (failure_) {
    out = *failure_;
    return;
  }
  if (!shutdown_seen_) {
    out = cut_short_ending();
    return;
  }
  // Reached with a shutdown and no failure seen. Fewer filter name readings than there are letters
  // means that the shutdown came before the sequence was through.
  if (filter_reads_ < ZELM_WHEEL_LETTERS) {
    out = stopped_ending();
    return;
  }
  const std::vector<check> &checks = facts_.checks;
  // The first failed check in the order of make_checks gives the verdict. Warnings, and checks not
  // marked as promised, never fail a run.
  const auto failed = std::find_if(checks.begin(), checks.end(), [](const check &done) {
    return done.promised && done.result == check_result::failed;
  });
  if (failed != checks.end()) {
    out.kind = ending_kind::failed;
    out.verdict = "Failed: " + failed->why;
    return;
  }
  out = passed_ending();
}

// The library crashed inside a call: which, and what the program was doing.
ending run_analysis::crash_ending() const {
  ending out;
  out.kind = ending_kind::crashed;
  out.line = crash_line_;
  out.time_us = crash_us_;
  out.call = crash_call_;
  out.detail = crash_call_ + ": " + facts_.crash_what;
  // finish() has by now marked an open wait as crashed, so a crash in one of its status reads is
  // told as "homing" or as the move, not as reading the status.
  const std::optional<motion> waiting =
      last_wait_ended(facts_.motions, motion_end::crashed);
  const std::string what_it_did =
      call_open_ ? doing(open_call_, waiting) : "calling the library";
  out.verdict = "The library crashed while " + what_it_did + " (" + out.detail + ")";
  return out;
}

// The trace stops before the program shut down: inside a call, or after one.
ending run_analysis::cut_short_ending() const {
  ending out;
  out.kind = ending_kind::cut_short;
  out.time_us = facts_.end_us;
  const std::string stops_at = std::to_string(facts_.last_line);
  // An open call is pointed at by its own calling line. Otherwise the ending points at the last
  // call that returned, or says "its header" when there was none.
  if (call_open_) {
    const std::optional<motion> waiting =
        in_wait_ ? std::optional<motion>(facts_.motions.back())
                 : last_wait_ended(facts_.motions, motion_end::cut_short);
    out.line = open_call_line_;
    out.call = trace::call_text(open_call_);
    out.verdict = "The run ended while the library was " + doing(open_call_, waiting) +
                  ": " + out.call + " never returned (the trace stops at line " +
                  stops_at + ")";
    return out;
  }
  out.line = last_call_line_;
  out.call = last_call_made_ ? trace::call_text(*last_call_made_) : "";
  out.verdict = "The run ended before it was done: the trace stops after " +
                (out.call.empty() ? std::string("its header") : out.call) + " at line " +
                stops_at + " (the program was killed, or the machine stopped)";
  return out;
}

// The program shut down before its sequence was through, with no failure
// of its own: it was stopped from outside.
ending run_analysis::stopped_ending() const {
  ending out;
  out.kind = ending_kind::stopped;
  out.time_us = shutdown_us_;
  // A motion counts only if it is the last one and was broken off; the text then says how far it
  // got. Otherwise the call before the shutdown tells what the run had been doing.
  const std::optional<motion> stopped_wait =
      last_wait_ended(facts_.motions, motion_end::stopped);
  if (stopped_wait) {
    out.line = stopped_wait->line;
    out.verdict = std::string("The run was stopped during ") +
                  (stopped_wait->homing ? "homing"
                                        : "the move to " + position_text(stopped_wait->target)) +
                  ", " + duration_text(stopped_wait->duration_us()) +
                  " into it; the program reported no failure";
    return out;
  }
  out.verdict = "The run was stopped after " +
                (stopped_after_.empty() ? std::string("it began") : stopped_after_) +
                "; the program reported no failure";
  return out;
}

ending run_analysis::passed_ending() const {
  ending out;
  out.kind = ending_kind::passed;
  const motion *homing = first_homing();
  // Counts moves whose wait ended with the flag clear, so refused or unfinished ones are left out.
  // This is the number shown; the reported filter count only chooses the wording.
  const auto moves = std::count_if(
      facts_.motions.begin(), facts_.motions.end(),
      [](const motion &done) { return !done.homing && done.end == motion_end::ended; });
  out.verdict = "Passed: the wheel homed in " +
                duration_text(homing != nullptr ? homing->duration_us() : 0);
  const std::int16_t count = facts_.filter_count();
  if (count <= 0)
    out.verdict += "; it reported no filter positions to move to";
  else if (count == 1)
    out.verdict += " and reached its one position";
  else
    out.verdict += " and reached all " + std::to_string(moves) + " positions";
  return out;
}

// Gives null when the run has no homing. The pointer leads into facts_.motions and holds only
// until that vector grows, so it is for use once the lines are all taken.
const motion *run_analysis::first_homing() const {
  const auto found = std::find_if(facts_.motions.begin(), facts_.motions.end(),
                                  [](const motion &done) { return done.homing; });
  return found != facts_.motions.end() ? &*found : nullptr;
}

void run_analysis::make_checks() {
  // The order is also that of precedence: when several promised checks fail, judge() quotes the
  // first of them.
  facts_.checks = {homing_within_limit(), homing_leaves_homed(), moves_reach_targets(),
                   error_cleared(),       filter_count_kept(),   names_end_in_slots(),
                   wheel_id_printable(),  contract_kept()};
}

check run_analysis::homing_within_limit() const {
  check within;
  within.name = "Homing ends within the limit";
  within.expects = "the homing flag clears within " + limit_text(facts_.wait_limit_us) +
                   " of home_zelm";
  const motion *homing = first_homing();
  if (homing == nullptr) {
    within.why = "the run did not home the wheel";
    return within;
  }
  // Goes by how the wait ended; the duration is only put in the text. Where homing was refused or
  // broken off the result is left as it started, since the limit was never put to the test.
  switch (homing->end) {
    case motion_end::ended:
      within.result = check_result::passed;
      within.why = "homing ended after " + duration_text(homing->duration_us()) + " and " +
                   reads_text(homing->reads);
      break;
    case motion_end::gave_up:
      within.result = check_result::failed;
      within.why = "the wheel did not finish homing within " +
                   limit_text(facts_.wait_limit_us);
      break;
    case motion_end::read_failed:
      within.result = check_result::failed;
      within.why = "a status read failed while the wheel was homing";
      break;
    case motion_end::refused:
      within.why = "the library refused to home the wheel";
      break;
    case motion_end::stopped:
    case motion_end::crashed:
    case motion_end::cut_short:
      within.why = "the run ended " + duration_text(homing->duration_us()) + " into homing";
      break;
  }
  return within;
}

check run_analysis::homing_leaves_homed() const {
  check homed;
  homed.name = "Homing leaves the wheel homed";
  homed.expects = "homed reads non-zero once homing has ended";
  // Not promised, so an odd reading is a warning and cannot turn a pass into a failure.
  homed.promised = false;
  const motion *homing = first_homing();
  // last_status is that of the read which found the homing flag clear, because the wait takes no
  // reads after it.
  if (homing != nullptr && homing->end == motion_end::ended && homing->last_status) {
    const bool set = homing->last_status->homed != 0;
    homed.result = set ? check_result::passed : check_result::warning;
    homed.why = "homed=" + std::to_string(homing->last_status->homed) +
                " at the read that ended homing";
  } else {
    homed.why = "homing did not end";
  }
  return homed;
}

check run_analysis::moves_reach_targets() const {
  check targets;
  targets.name = "Each move ends at its target";
  targets.expects = "position reads the move's target once moving has ended";
  targets.promised = false;
  std::size_t ended_moves = 0;
  std::string missed;
  for (const motion &done : facts_.motions) {
    // A move that was refused or broken off says nothing about where it would have stopped, so it
    // is left out of the count.
    if (done.homing || done.end != motion_end::ended) continue;
    ++ended_moves;
    // Only the first miss is kept for the text: with targets 1, 2 and 3, of which 2 ended at 4,
    // the check warns "the move to 2 ended at position 4".
    if (done.position_after && *done.position_after != done.target && missed.empty())
      missed = "the move to " + std::to_string(done.target) + " ended at position " +
               std::to_string(*done.position_after);
  }
  if (ended_moves == 0) {
    targets.why = "no move ended";
  } else if (missed.empty()) {
    targets.result = check_result::passed;
    targets.why = std::to_string(ended_moves) + (ended_moves == 1
                                                     ? " move ended at its target"
                                                     : " moves ended at their targets");
  } else {
    targets.result = check_result::warning;
    targets.why = missed;
  }
  return targets;
}

check run_analysis::error_cleared() const {
  check cleared;
  cleared.name = "A reported error is gone once cleared";
  cleared.expects = "the first status read after clear_error_zelm shows error 0";
  // Each question rests on the one before: the first status must exist before its error is looked
  // at, and a clear must have come before a status after it means anything. Until the last two
  // branches the result stays as it began, for there was nothing to judge.
  const std::optional<wheel_status> &first = facts_.first_status;
  if (!first) {
    cleared.why = "the status was not read";
  } else if (first->error == 0) {
    cleared.why = "the wheel reported no error to clear";
  } else if (!cleared_) {
    cleared.why = "the run ended before the error was cleared";
  } else if (!status_after_clear_) {
    cleared.why = "the status was not read again after the clear";
  } else if (status_after_clear_->error == 0) {
    cleared.result = check_result::passed;
    cleared.why = "error " + std::to_string(cleared_error_) +
                  " was reported, then 0 after the clear";
  } else {
    cleared.result = check_result::failed;
    cleared.why = "the wheel still reported error " +
                  std::to_string(status_after_clear_->error) +
                  " after its error was cleared";
  }
  return cleared;
}

check run_analysis::filter_count_kept() const {
  check count;
  count.name = "The filter count stays the same";
  count.expects = "the filter count read after homing is the one read before";
  count.promised = false;
  const std::optional<wheel_description> &before = facts_.description;
  const std::optional<wheel_description> &after = facts_.reread;
  // Both are needed, since one reading alone cannot show a change.
  if (!before || !after) {
    count.why = "the description was not read both before and after homing";
  } else if (before->filter_count == after->filter_count) {
    count.result = check_result::passed;
    count.why = "filter_count=" + std::to_string(after->filter_count) + " both times";
  } else {
    count.result = check_result::warning;
    count.why = "filter_count=" + std::to_string(before->filter_count) + " before homing, " +
                std::to_string(after->filter_count) + " after";
  }
  return count;
}

check run_analysis::names_end_in_slots() const {
  check slots;
  slots.name = "Every name ends within its slot";
  slots.expects = "each of the 9 bytes of a name slot holds a NUL by its last";
  std::string unended;  // the first slot without its NUL
  std::size_t tables = 0;
  // The search stops at the first slot without a NUL, but tables goes on being counted, so that
  // zero still means that no names were read.
  if (facts_.wheel_names) {
    ++tables;
    for (int index = 0; index < ZELM_WHEEL_LETTERS && unended.empty(); ++index)
      if (!slot_ended(facts_.wheel_names->names[index]))
        unended = "wheel " + wheel_letter(index) + "'s name";
  }
  for (int letter = 0; letter < ZELM_WHEEL_LETTERS; ++letter) {
    const std::optional<filter_name_table> &table =
        facts_.filter_names[static_cast<std::size_t>(letter)];
    if (!table) continue;
    ++tables;
    // Filters are counted from 1 in the text: index 0 is "filter 1".
    for (int filter = 0; filter < ZELM_FILTER_NAME_SLOTS && unended.empty(); ++filter)
      if (!slot_ended(table->names[filter]))
        unended = "wheel " + wheel_letter(letter) + "'s filter " + std::to_string(filter + 1);
  }
  if (tables == 0) {
    slots.why = "the names were not read";
  } else if (unended.empty()) {
    slots.result = check_result::passed;
    slots.why = "every slot of the " + std::to_string(tables) + " tables read holds its NUL";
  } else {
    slots.result = check_result::failed;
    slots.why = unended + " fills its 9 bytes without a NUL";
  }
  return slots;
}

check run_analysis::wheel_id_printable() const {
  check id;
  id.name = "The wheel's identifier is a printable character";
  id.expects = "wheel_id is a printable ASCII character";
  id.promised = false;
  if (!facts_.description) {
    id.why = "the description was not read";
    return id;
  }
  // Taken as a signed char and cast before the test, so that a negative id counts as a byte above
  // 0x7f and gives a warning, not a match.
  const signed char wheel_id = facts_.description->wheel_id;
  id.result = printable(static_cast<std::uint8_t>(wheel_id)) ? check_result::passed
                                                             : check_result::warning;
  id.why = "wheel_id is " + wheel_id_text(wheel_id);
  return id;
}

check run_analysis::contract_kept() const {
  check contract;
  contract.name = "No call breaks the library's contract";
  contract.expects = "the program passes the open wheel, live lists and records";
  const std::vector<std::string> &violations = facts_.violations;
  // Without this, a run that made no calls would pass for having no marks.
  if (facts_.calls == 0) {
    contract.why = "the run made no call";
  } else if (violations.empty()) {
    contract.result = check_result::passed;
    contract.why = std::to_string(facts_.calls) + " calls, none marked";
  } else {
    contract.result = check_result::failed;
    contract.why = std::to_string(violations.size()) +
                   (violations.size() == 1 ? " call breaks" : " calls break") +
                   " the contract, first at " +
                   violations.front().substr(0, violations.front().find(':'));
  }
  return contract;
}

}  // namespace zelm_trace
