#include "run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace ztrace {

namespace {

using zelm_trace::call;
using zelm_trace::line_kind;

// Status reads drawn one by one up to this many; past it, in bins.
constexpr std::size_t reads_kept = 4000;
constexpr std::size_t most_bins = 2048;

constexpr const char *no_wheels = "No ZELM Filter Wheels found";
constexpr const char *open_failed = "ERROR, could not open wheel";
constexpr const char *status_failed = "ERROR reading status";
constexpr const char *description_failed = "ERROR reading description";
constexpr const char *homing_failed = "ERROR homing wheel";
constexpr const char *moving_failed = "ERROR moving";

std::string result_text(const call &made) {
  switch (zelm_trace::shape(made.op).result) {
    case zelm_trace::result_kind::list: return made.null_result ? "null" : "list";
    case zelm_trace::result_kind::handle:
      return made.null_result ? "null" : "wheel";
    case zelm_trace::result_kind::int32: return std::to_string(made.value);
  }
  return "";
}

// "move_zelm returned 7"
std::string returned(const call &made) {
  return std::string(zelm_trace::shape(made.op).name) + " returned " +
         result_text(made);
}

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
    default: return "";
  }
}

template <typename table>
void copy_slots(table &into, const call &made) {
  for (std::size_t slot = 0; slot < sizeof into.names / sizeof into.names[0]; ++slot)
    for (std::size_t at = 0; at < ZELM_NAME_SLOT_SIZE; ++at)
      into.names[slot][at] = static_cast<char>(made.slots[slot][at]);
}

std::string position_text(std::int32_t position) {
  return "position " + std::to_string(position);
}

// What the program was doing when a call of this kind was under way.
std::string doing(const call &made, const std::optional<motion> &waiting) {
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
    default: return "calling the library";
  }
}

bool printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7f; }

std::string reads_text(std::uint64_t reads) {
  return std::to_string(reads) + (reads == 1 ? " status read" : " status reads");
}

}  // namespace

// Rounded in whole numbers, half up: the same text on every platform, whose
// floating-point printing may round a tie either way.
std::string duration_text(std::int64_t us) {
  char text[32];
  if (us < 0) us = 0;
  if (us < 999'500) {
    std::snprintf(text, sizeof text, "%" PRId64 " ms", (us + 500) / 1000);
  } else if (us < 99'950'000) {
    const std::int64_t tenths = (us + 50'000) / 100'000;
    std::snprintf(text, sizeof text, "%" PRId64 ".%" PRId64 " s", tenths / 10,
                  tenths % 10);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 " s", (us + 500'000) / 1'000'000);
  }
  return text;
}

std::string limit_text(std::int64_t us) {
  if (us >= 1'000'000 && us % 1'000'000 == 0) return std::to_string(us / 1'000'000) + " s";
  if (us < 1'000'000 && us % 1000 == 0) return std::to_string(us / 1000) + " ms";
  return duration_text(us);
}

std::int16_t run_analysis::filter_count() const {
  if (reread) return reread->filter_count;
  if (description) return description->filter_count;
  return 0;
}

namespace {

bool same_argument(const zelm_trace::argument &a, const zelm_trace::argument &b) {
  return a.kind == b.kind && a.handle == b.handle && a.list == b.list &&
         a.serial == b.serial && a.number == b.number;
}

bool same_named(const call &a, const call &b) {
  if (a.op != b.op || a.argument_count != b.argument_count || a.serial != b.serial)
    return false;
  for (std::size_t index = 0; index < a.argument_count; ++index)
    if (!same_argument(a.arguments[index], b.arguments[index])) return false;
  return true;
}

// Whether two calls fold into one row: the same call, result, mark and what
// the row shows of their contents. Compared as records: a run of millions
// of reads is folded without a text made for each.
bool same_row(const call &a, const call &b) {
  if (a.op != b.op || a.argument_count != b.argument_count || a.value != b.value ||
      a.null_result != b.null_result || a.has_contents != b.has_contents ||
      a.fault != b.fault || a.serial != b.serial)
    return false;
  for (std::size_t index = 0; index < a.argument_count; ++index)
    if (!same_argument(a.arguments[index], b.arguments[index])) return false;
  if (!a.has_contents) return true;
  switch (a.op) {
    case zelm_operation_enumerate_wheels:
      return a.devices.size() == b.devices.size() && a.devices_cut == b.devices_cut;
    case zelm_operation_get_zelm_status:
      return a.status.position == b.status.position && a.status.homed == b.status.homed &&
             a.status.homing == b.status.homing && a.status.moving == b.status.moving &&
             a.status.error == b.status.error;
    case zelm_operation_get_zelm_description:
      return a.description.filter_count == b.description.filter_count;
    default: return true;
  }
}

}  // namespace

void run_analysis::take(const line &read) {
  if (first_line == 0) {
    first_line = read.number;
    start_us = read.micros;
  }
  last_line = read.number;
  end_us = read.micros;
  switch (read.kind) {
    case line_kind::header:
      header = read.header;
      return;
    case line_kind::pause:
      ++pauses;
      // The wait pauses after each read of its loop, the one that found
      // the flag clear too.
      if (in_wait_ || pause_ends_wait_) ++motions.back().pauses;
      pause_ends_wait_ = false;
      return;
    case line_kind::no_library:
      no_library_reason = read.text;
      return;
    case line_kind::calling:
      recorded = true;
      // The same call named again is not copied again.
      if (!same_named(open_call_, read.call)) open_call_ = read.call;
      open_call_line_ = read.number;
      call_open_ = true;
      return;
    case line_kind::crash:
      crashed_ = true;
      crash_what = read.text;
      crash_line_ = read.number;
      crash_us_ = read.micros;
      crash_call_ = zelm_trace::call_text(read.call);
      return;
    case line_kind::call:
      pause_ends_wait_ = false;
      if (call_open_ && open_call_.op == read.call.op) call_open_ = false;
      take_call(read);
      return;
  }
}


void run_analysis::fold_row(const line &read) {
  const call &made = read.call;
  if (!rows.empty() && same_row(last_row_call_, made)) {
    ++rows.back().count;
    return;
  }
  call_row row;
  row.line = read.number;
  row.time_us = read.micros;
  row.call = zelm_trace::call_text(made);
  row.result = result_text(made);
  row.shows = shows_text(made);
  row.fault = made.fault;
  rows.push_back(std::move(row));
  last_row_call_ = made;
}

void run_analysis::keep_read(std::int64_t time_us, bool failed,
                             const wheel_status &status) {
  if (bins.empty() && reads.size() < reads_kept) {
    reads.push_back({time_us, failed, status});
    return;
  }
  const auto bin_of = [&](std::int64_t at) {
    return static_cast<std::size_t>((at - start_us) / bin_us);
  };
  const auto add = [&](std::int64_t at, bool bad, const wheel_status &shown) {
    while (bin_of(at) >= most_bins) {
      // Twice as wide: each bin takes its right neighbour in.
      std::vector<read_bin> wider((bins.size() + 1) / 2);
      for (std::size_t index = 0; index < bins.size(); ++index) {
        read_bin &into = wider[index / 2];
        const read_bin &from = bins[index];
        if (index % 2 == 0) into.start_us = from.start_us;
        if (from.any_position) {
          into.lowest = into.any_position ? std::min(into.lowest, from.lowest)
                                          : from.lowest;
          into.highest = into.any_position ? std::max(into.highest, from.highest)
                                           : from.highest;
          into.last_position = from.last_position;
          into.any_position = true;
        }
        into.reads += from.reads;
        into.failed += from.failed;
        into.homing_set += from.homing_set;
        into.moving_set += from.moving_set;
      }
      bins = std::move(wider);
      bin_us *= 2;
    }
    const std::size_t index = bin_of(at);
    if (index >= bins.size()) {
      const std::size_t old = bins.size();
      bins.resize(index + 1);
      for (std::size_t fill = old; fill < bins.size(); ++fill)
        bins[fill].start_us = start_us + static_cast<std::int64_t>(fill) * bin_us;
    }
    read_bin &bin = bins[index];
    ++bin.reads;
    if (bad) {
      ++bin.failed;
      return;
    }
    if (shown.homing != 0) ++bin.homing_set;
    if (shown.moving != 0) ++bin.moving_set;
    bin.lowest = bin.any_position ? std::min(bin.lowest, shown.position)
                                  : shown.position;
    bin.highest = bin.any_position ? std::max(bin.highest, shown.position)
                                   : shown.position;
    bin.last_position = shown.position;
    bin.any_position = true;
  };
  if (bins.empty()) {
    // From one by one to bins: as wide as the reads so far need.
    bin_us = 1000;
    while ((time_us - start_us) / bin_us >= static_cast<std::int64_t>(most_bins / 2))
      bin_us *= 2;
    for (const status_read &kept : reads) add(kept.time_us, kept.failed, kept.status);
    reads.clear();
    reads.shrink_to_fit();
  }
  add(time_us, failed, status);
}

void run_analysis::end_motion(motion_end how, std::int64_t at_us) {
  if (!in_wait_) return;
  motion &current = motions.back();
  current.end = how;
  if (how == motion_end::ended || how == motion_end::read_failed) current.end_us = at_us;
  in_wait_ = false;
}

void run_analysis::take_call(const line &read) {
  const call &made = read.call;
  ++calls;
  fold_row(read);
  if (!made.fault.empty())
    violations.push_back("line " + std::to_string(read.number) + ": " +
                         zelm_trace::call_line(made));
  const bool shutdown = made.op == zelm_operation_close_zelm ||
                        made.op == zelm_operation_exit_zelm ||
                        made.op == zelm_operation_wheels_free_enumeration;
  if (shutdown && !shutdown_seen_) {
    if (last_call_made_) stopped_after_ = doing(*last_call_made_, std::nullopt);
    if (!shutdown_us_) shutdown_us_ = read.micros;
  }
  last_call_line_ = read.number;
  // A run of status reads names one call: kept once, not copied for each.
  const bool same_read = made.op == zelm_operation_get_zelm_status &&
                         last_call_made_ &&
                         last_call_made_->op == zelm_operation_get_zelm_status &&
                         same_argument(last_call_made_->arguments[0], made.arguments[0]);
  if (!same_read) last_call_made_ = made;

  const auto fail = [&](const char *message, std::string verdict) {
    if (failure_) return;
    ending failed;
    failed.kind = ending_kind::failed;
    failed.message = message;
    failed.line = read.number;
    failed.time_us = read.micros;
    failed.call = zelm_trace::call_line(made);
    failed.detail = returned(made);
    failed.verdict = "Failed: " + verdict + " (" + failed.detail + ")";
    failure_ = failed;
  };

  // A call other than a status read ends a wait whose flag still read set:
  // the program gave up at its limit, or was stopped.
  if (in_wait_ && made.op != zelm_operation_get_zelm_status) {
    motion &current = motions.back();
    if (current.duration_us() >= gave_up_after_us()) {
      end_motion(motion_end::gave_up, current.end_us);
      if (!failure_) {
        ending gave_up;
        gave_up.kind = ending_kind::gave_up;
        gave_up.message = current.homing ? homing_failed : moving_failed;
        gave_up.line = current.line;
        gave_up.time_us = current.end_us;
        gave_up.detail = std::string(current.homing ? "homing" : "moving") +
                         " still set after " + duration_text(current.duration_us()) +
                         " and " + reads_text(current.reads);
        gave_up.verdict =
            current.homing
                ? "Failed: the wheel did not finish homing within " +
                      limit_text(wait_limit_us_)
                : "Failed: the wheel did not reach " + position_text(current.target) +
                      " within " + limit_text(wait_limit_us_);
        gave_up.verdict += " (" + gave_up.detail + ")";
        failure_ = gave_up;
      }
    } else {
      end_motion(motion_end::stopped, current.end_us);
    }
  }

  switch (made.op) {
    case zelm_operation_enumerate_wheels:
      if (stage_ == stage::start) {
        devices = made.devices;
        devices_cut = made.devices_cut;
        stage_ = stage::listed;
        if (made.null_result)
          fail(no_wheels, "the library found no wheel attached");
      }
      return;
    case zelm_operation_open_zelm:
      if (stage_ == stage::listed) stage_ = stage::opened;
      if (made.null_result) fail(open_failed, "the first wheel listed would not open");
      return;
    case zelm_operation_get_zelm_status: {
      ++status_reads;
      const bool failed = made.value < 0;
      keep_read(read.micros, failed, made.status);
      if (made.has_contents) last_position_ = made.status.position;
      if (cleared_ && !status_after_clear_ && made.has_contents)
        status_after_clear_ = made.status;
      if (in_wait_) {
        motion &current = motions.back();
        ++current.reads;
        current.end_us = read.micros;
        if (failed) {
          end_motion(motion_end::read_failed, read.micros);
          fail(status_failed, std::string("the wheel did not report its status while ") +
                                  (current.homing ? "homing"
                                                  : "moving to " +
                                                        position_text(current.target)));
          return;
        }
        if (made.has_contents) {
          current.last_status = made.status;
          current.position_after = made.status.position;
          const std::uint8_t flag =
              current.homing ? made.status.homing : made.status.moving;
          if (flag == 0) {
            end_motion(motion_end::ended, read.micros);
            // A read inside the loop is followed by its pause; the first
            // read of the wait is not.
            pause_ends_wait_ = current.reads > 1;
            return;
          }
        }
        return;
      }
      if (stage_ == stage::opened) {
        stage_ = stage::status_read;
        if (failed)
          fail(status_failed, "the wheel did not report its status");
        else if (made.has_contents)
          first_status = made.status;
      }
      return;
    }
    case zelm_operation_clear_error_zelm:
      stage_ = stage::cleared;
      cleared_ = true;
      if (first_status) cleared_error_ = first_status->error;
      return;
    case zelm_operation_get_zelm_description: {
      const bool failed = made.value < 0;
      if (!description && (stage_ == stage::status_read || stage_ == stage::cleared)) {
        stage_ = stage::described;
        if (failed)
          fail(description_failed, "the wheel did not report its description");
        else if (made.has_contents)
          description = made.description;
      } else if (stage_ == stage::homing || stage_ == stage::homed) {
        stage_ = stage::reread;
        if (failed)
          fail(description_failed,
               "the wheel did not report its description after homing");
        else if (made.has_contents)
          reread = made.description;
      }
      return;
    }
    case zelm_operation_home_zelm:
    case zelm_operation_move_zelm: {
      const bool homing = made.op == zelm_operation_home_zelm;
      const std::int32_t target =
          homing ? 0 : static_cast<std::int32_t>(made.arguments[1].number);
      stage_ = homing ? stage::homing : stage::moving;
      if (made.value != 0) {
        fail(homing ? homing_failed : moving_failed,
             homing ? std::string("the library refused to home the wheel")
                    : "the library refused to move the wheel to " +
                          position_text(target));
        return;
      }
      motion started;
      started.homing = homing;
      started.target = target;
      started.line = read.number;
      started.start_us = read.micros;
      started.end_us = read.micros;
      started.position_before = last_position_;
      motions.push_back(started);
      in_wait_ = true;
      return;
    }
    case zelm_operation_read_wheel_names_zelm:
      stage_ = stage::names;
      if (made.has_contents) {
        wheel_name_table names{};
        copy_slots(names, made);
        wheel_names = names;
      }
      return;
    case zelm_operation_read_filter_names_zelm: {
      stage_ = stage::filters;
      ++filter_reads_;
      const auto letter = made.arguments[1].number - ZELM_FIRST_WHEEL_LETTER;
      if (made.has_contents && letter >= 0 && letter < ZELM_WHEEL_LETTERS) {
        filter_name_table names{};
        copy_slots(names, made);
        filter_names[static_cast<std::size_t>(letter)] = names;
      }
      return;
    }
    case zelm_operation_close_zelm:
    case zelm_operation_exit_zelm:
    case zelm_operation_wheels_free_enumeration:
      shutdown_seen_ = true;
      stage_ = stage::shutdown;
      return;
    default: return;
  }
}

void run_analysis::finish(std::uint64_t cut) {
  cut_line = cut;
  if (in_wait_) {
    end_motion(crashed_ ? motion_end::crashed : motion_end::cut_short,
               motions.back().end_us);
  }
  make_checks();
  judge();
}

void run_analysis::judge() {
  ending &out = outcome;
  if (!no_library_reason.empty()) {
    out.kind = ending_kind::no_library;
    out.verdict = "The recorder could not use the real library: " + no_library_reason;
    return;
  }
  if (crashed_) {
    out.kind = ending_kind::crashed;
    out.line = crash_line_;
    out.time_us = crash_us_;
    out.call = crash_call_;
    out.detail = crash_call_ + ": " + crash_what;
    const std::optional<motion> waiting =
        !motions.empty() && motions.back().end == motion_end::crashed
            ? std::optional<motion>(motions.back())
            : std::nullopt;
    const std::string what_it_did =
        call_open_ ? doing(open_call_, waiting) : "calling the library";
    out.verdict = "The library crashed while " + what_it_did + " (" + out.detail + ")";
    return;
  }
  if (failure_) {
    out = *failure_;
    return;
  }
  if (!shutdown_seen_) {
    out.kind = ending_kind::cut_short;
    out.time_us = end_us;
    if (call_open_) {
      const std::optional<motion> waiting =
          in_wait_ || (!motions.empty() && motions.back().end == motion_end::cut_short)
              ? std::optional<motion>(motions.back())
              : std::nullopt;
      out.line = open_call_line_;
      out.call = zelm_trace::call_text(open_call_);
      out.verdict = "The run ended while the library was " +
                    doing(open_call_, waiting) + ": " + out.call +
                    " never returned (the trace stops at line " +
                    std::to_string(last_line) + ")";
    } else {
      out.line = last_call_line_;
      out.call = last_call_made_ ? zelm_trace::call_text(*last_call_made_) : "";
      out.verdict = "The run ended before it was done: the trace stops after " +
                    (out.call.empty() ? std::string("its header") : out.call) +
                    " at line " + std::to_string(last_line) +
                    " (the program was killed, or the machine stopped)";
    }
    return;
  }
  const bool complete = filter_reads_ >= ZELM_WHEEL_LETTERS;
  if (!complete) {
    out.kind = ending_kind::stopped;
    out.time_us = shutdown_us_;
    const motion *stopped_wait =
        !motions.empty() && motions.back().end == motion_end::stopped
            ? &motions.back()
            : nullptr;
    if (stopped_wait != nullptr) {
      out.line = stopped_wait->line;
      out.verdict = std::string("The run was stopped during ") +
                    (stopped_wait->homing
                         ? "homing"
                         : "the move to " + position_text(stopped_wait->target)) +
                    ", " + duration_text(stopped_wait->duration_us()) +
                    " into it; the program reported no failure";
    } else {
      out.verdict = "The run was stopped after " +
                    (stopped_after_.empty() ? std::string("it began") : stopped_after_) +
                    "; the program reported no failure";
    }
    return;
  }
  for (const check &done : checks) {
    if (done.promised && done.result == check_result::failed) {
      out.kind = ending_kind::failed;
      out.verdict = "Failed: " + done.why;
      return;
    }
  }
  out.kind = ending_kind::passed;
  const motion *homing = nullptr;
  std::size_t moves = 0;
  for (const motion &done : motions) {
    if (done.homing && homing == nullptr) homing = &done;
    if (!done.homing && done.end == motion_end::ended) ++moves;
  }
  out.verdict = "Passed: the wheel homed in " +
                duration_text(homing != nullptr ? homing->duration_us() : 0);
  const std::int16_t count = filter_count();
  if (count <= 0)
    out.verdict += "; it reported no filter positions to move to";
  else if (count == 1)
    out.verdict += " and reached its one position";
  else
    out.verdict += " and reached all " + std::to_string(moves) + " positions";
}


void run_analysis::make_checks() {
  checks.clear();
  const motion *homing = nullptr;
  for (const motion &done : motions)
    if (done.homing) {
      homing = &done;
      break;
    }

  check within;
  within.name = "Homing ends within the limit";
  within.expects = "the homing flag clears within " + limit_text(wait_limit_us_) +
                   " of home_zelm";
  if (homing == nullptr) {
    within.why = "the run did not home the wheel";
  } else {
    switch (homing->end) {
      case motion_end::ended:
        within.result = check_result::passed;
        within.why = "homing ended after " + duration_text(homing->duration_us()) +
                     " and " + reads_text(homing->reads);
        break;
      case motion_end::gave_up:
        within.result = check_result::failed;
        within.why = "the wheel did not finish homing within " +
                     limit_text(wait_limit_us_);
        break;
      case motion_end::read_failed:
        within.result = check_result::failed;
        within.why = "a status read failed while the wheel was homing";
        break;
      default:
        within.why = "the run ended " + duration_text(homing->duration_us()) +
                     " into homing";
        break;
    }
  }
  checks.push_back(within);

  check homed;
  homed.name = "Homing leaves the wheel homed";
  homed.expects = "homed reads non-zero once homing has ended";
  homed.promised = false;
  if (homing != nullptr && homing->end == motion_end::ended && homing->last_status) {
    const bool set = homing->last_status->homed != 0;
    homed.result = set ? check_result::passed : check_result::warning;
    homed.why = "homed=" + std::to_string(homing->last_status->homed) +
                " at the read that ended homing";
  } else {
    homed.why = "homing did not end";
  }
  checks.push_back(homed);

  check targets;
  targets.name = "Each move ends at its target";
  targets.expects = "position reads the move's target once moving has ended";
  targets.promised = false;
  std::size_t ended_moves = 0;
  std::string missed;
  for (const motion &done : motions) {
    if (done.homing || done.end != motion_end::ended) continue;
    ++ended_moves;
    if (done.position_after && *done.position_after != done.target && missed.empty())
      missed = "the move to " + std::to_string(done.target) + " ended at position " +
               std::to_string(*done.position_after);
  }
  if (ended_moves == 0) {
    targets.why = "no move ended";
  } else if (missed.empty()) {
    targets.result = check_result::passed;
    targets.why = std::to_string(ended_moves) +
                  (ended_moves == 1 ? " move ended at its target"
                                    : " moves ended at their targets");
  } else {
    targets.result = check_result::warning;
    targets.why = missed;
  }
  checks.push_back(targets);

  check cleared;
  cleared.name = "A reported error is gone once cleared";
  cleared.expects = "the first status read after clear_error_zelm shows error 0";
  if (!first_status) {
    cleared.why = "the status was not read";
  } else if (first_status->error == 0) {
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
  checks.push_back(cleared);

  check count;
  count.name = "The filter count stays the same";
  count.expects = "the filter count read after homing is the one read before";
  count.promised = false;
  if (!description || !reread) {
    count.why = "the description was not read both before and after homing";
  } else if (description->filter_count == reread->filter_count) {
    count.result = check_result::passed;
    count.why = "filter_count=" + std::to_string(reread->filter_count) + " both times";
  } else {
    count.result = check_result::warning;
    count.why = "filter_count=" + std::to_string(description->filter_count) +
                " before homing, " + std::to_string(reread->filter_count) + " after";
  }
  checks.push_back(count);

  check slots;
  slots.name = "Every name ends within its slot";
  slots.expects = "each of the 9 bytes of a name slot holds a NUL by its last";
  std::string unended;
  std::size_t tables = 0;
  const auto look = [&](const char (&slot)[ZELM_NAME_SLOT_SIZE], const std::string &what) {
    bool ended = false;
    for (const char byte : slot) ended = ended || byte == '\0';
    if (!ended && unended.empty()) unended = what;
  };
  if (wheel_names) {
    ++tables;
    for (int index = 0; index < ZELM_WHEEL_LETTERS; ++index)
      look(wheel_names->names[index],
           std::string("wheel ") + static_cast<char>(ZELM_FIRST_WHEEL_LETTER + index) +
               "'s name");
  }
  for (int letter = 0; letter < ZELM_WHEEL_LETTERS; ++letter) {
    if (!filter_names[static_cast<std::size_t>(letter)]) continue;
    ++tables;
    for (int filter = 0; filter < ZELM_FILTER_NAME_SLOTS; ++filter)
      look(filter_names[static_cast<std::size_t>(letter)]->names[filter],
           std::string("wheel ") + static_cast<char>(ZELM_FIRST_WHEEL_LETTER + letter) +
               "'s filter " + std::to_string(filter + 1));
  }
  if (tables == 0) {
    slots.why = "the names were not read";
  } else if (unended.empty()) {
    slots.result = check_result::passed;
    slots.why = "every slot of the " + std::to_string(tables) +
                " tables read holds its NUL";
  } else {
    slots.result = check_result::failed;
    slots.why = unended + " fills its 9 bytes without a NUL";
  }
  checks.push_back(slots);

  check id;
  id.name = "The wheel's identifier is a printable character";
  id.expects = "wheel_id is a printable ASCII character";
  id.promised = false;
  if (!description) {
    id.why = "the description was not read";
  } else {
    const auto byte = static_cast<std::uint8_t>(description->wheel_id);
    char text[40];
    if (printable(byte))
      std::snprintf(text, sizeof text, "wheel_id is '%c'", byte);
    else
      std::snprintf(text, sizeof text, "wheel_id is the byte 0x%02x", byte);
    id.result = printable(byte) ? check_result::passed : check_result::warning;
    id.why = text;
  }
  checks.push_back(id);

  check contract;
  contract.name = "No call breaks the library's contract";
  contract.expects = "the program passes the open wheel, live lists and records";
  if (calls == 0) {
    contract.why = "the run made no call";
  } else if (violations.empty()) {
    contract.result = check_result::passed;
    contract.why = std::to_string(calls) + " calls, none marked";
  } else {
    contract.result = check_result::failed;
    contract.why = std::to_string(violations.size()) +
                   (violations.size() == 1 ? " call breaks" : " calls break") +
                   " the contract, first at " +
                   violations.front().substr(0, violations.front().find(':'));
  }
  checks.push_back(contract);
}

}  // namespace ztrace
