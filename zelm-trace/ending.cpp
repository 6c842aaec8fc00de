/*
 * Turns the facts of one run into its ending: a kind, a one-line verdict, the evidence, the party
 * it points at and the next step. judge() is the way in: what_ended_it() tests the possible faults
 * in a fixed order and hands the first that holds to the function that words it, which fills in
 * the ending it is passed. judge() then adds what follows from that choice: the matching check,
 * the advice and whom to send it to. The facts are only read, and the run's checks must already be
 * made, since several branches look them up.
 */
#include "zelm-trace/ending.h"

#include <algorithm>
#include <string>

#include "zelm-trace/check_list.h"
#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

std::string at_line(std::uint64_t line) { return " at line " + std::to_string(line); }

// The pointer leads into run.checks, so it holds only while that list is unchanged; null when no
// check has this id. what_ended_it() and program_contract() use the result directly, which relies
// on the list holding trace_whole and contract_kept.
const check *find_check(const run_facts &run, check_id id) {
  const auto found = std::find_if(run.checks.begin(), run.checks.end(),
                                  [id](const check &each) { return each.id == id; });
  return found != run.checks.end() ? &*found : nullptr;
}

// ---- Each kind's verdict, its evidence and whom it points at -------------------------

// What the program saw fail, in the wheel's words, with the call's result.
void program_failed(const run_facts &run, ending &out) {
  // Needs run.failure to be set; failure_ended_it() is reached only then, and sends a wait that
  // was given up to gave_up() instead.
  const program_failure &failed = *run.failure;
  out.kind = failed.kind;
  out.message = failed.message;
  out.line = failed.line;
  out.time_us = failed.time_us;
  out.call = failed.call;
  // The space goes in only with the text, so that an empty `during` leaves no stray blank in the
  // sentences built below.
  const std::string during = failed.during.empty() ? "" : " " + failed.during;
  const std::string because = failed.returned + at_line(failed.line) + during;
  std::string words;
  // There is no default branch: each kind is listed, so a compiler that warns of unhandled
  // enumerators points here when a new kind is added.
  switch (failed.kind) {
    case ending_kind::no_wheel:
      words = "the library found no wheel attached";
      out.points_at = party::wheel;
      out.because = because + ": the library listed no wheel";
      break;
    case ending_kind::open_failed:
      words = "the first wheel listed would not open";
      out.points_at = party::wheel_or_library;
      out.because = because + ", for the first wheel listed";
      break;
    case ending_kind::status_failed:
      words = "the wheel did not report its status" + during;
      out.points_at = party::library;
      out.because = because;
      break;
    case ending_kind::description_failed:
      words = "the wheel did not report its description" + during;
      out.points_at = party::library;
      out.because = because;
      break;
    case ending_kind::homing_refused:
      words = "the library refused to home the wheel";
      out.points_at = party::library;
      // The number comes from the wait that the refused call would have begun; a failure that
      // carries no wait shows 0.
      out.because = failed.named + " returned " + std::to_string(failed.wait ? failed.wait->result : 0) +
                    at_line(failed.line) + ": the library would not start homing";
      break;
    case ending_kind::move_refused: {
      const std::int32_t target = failed.wait ? failed.wait->target : 0;
      words = "the library refused to move the wheel to " + position_text(target);
      out.points_at = party::library;
      out.because = failed.named + " returned " +
                    std::to_string(failed.wait ? failed.wait->result : 0) + at_line(failed.line) +
                    ", a move to one of the " + std::to_string(run.filter_count()) +
                    " positions the wheel reported";
      break;
    }
    // Told apart before: by their own evidence.
    case ending_kind::passed:
    case ending_kind::warnings:
    case ending_kind::gave_up:
    case ending_kind::past_limit:
    case ending_kind::crashed:
    case ending_kind::never_returned:
    case ending_kind::stopped:
    case ending_kind::cut_short:
    case ending_kind::trace_stops:
    case ending_kind::trace_gap:
    case ending_kind::no_library:
    case ending_kind::program_contract:
    case ending_kind::library_contract:
      break;
  }
  out.verdict = "Failed: " + words + " (" + failed.returned + ")";
}

// "position stayed 0 for 60 s while homing was set: the wheel did not turn"
std::string still_set(const motion &wait) {
  // The flag the wait was for, named in both sentences that have a position to tell of.
  const std::string flag = wait.homing ? "homing" : "moving";
  const std::string lasted = duration_text(wait.duration_us());
  if (!wait.first_position)
    return plural(wait.reads, "status read", "status reads") + " over " + lasted +
           " showed no position";
  // The extremes are compared, not the first and last positions: a wheel seen at 0, then 3, then 0
  // again has turned, though it ended where it began. Only when lowest and highest are equal did
  // the position stay put.
  if (wait.lowest_position == wait.highest_position)
    return "position stayed " + std::to_string(*wait.first_position) + " for " + lasted +
           " while " + flag + " was set: the wheel did not turn";
  return "the wheel turned from " + std::to_string(*wait.first_position) + " to " +
         std::to_string(wait.position_after.value_or(0)) + " but never cleared " + flag +
         " in " + lasted;
}

void gave_up(const run_facts &run, ending &out) {
  const program_failure &failed = *run.failure;
  // A failure of kind gave_up must carry its wait; the line, the time and the evidence all come
  // from it.
  const motion &wait = *failed.wait;
  const std::string limit = limit_text(run.wait_limit_us);
  out.kind = ending_kind::gave_up;
  out.message = failed.message;
  // The line of the wait, not of the failure: check_of() compares it with the homing's line to
  // tell a homing that ran out of time from a move that did.
  out.line = wait.line;
  out.time_us = wait.end_us;
  out.verdict = (wait.homing ? "Failed: the wheel did not finish homing within " + limit
                             : "Failed: the wheel did not reach " + position_text(wait.target) +
                                   " within " + limit) +
                " (" + (wait.homing ? "homing" : "moving") + " still set after " +
                duration_text(wait.duration_us()) + " and " +
                plural(wait.reads, "status read", "status reads") + ")";
  out.points_at = party::wheel;
  out.because = still_set(wait);
}

// A wait that ended, but after the limit.
void past_limit(const run_facts &run, const motion &late, ending &out) {
  const std::string limit = limit_text(run.wait_limit_us);
  const std::string took = duration_text(late.longest_read_us);
  out.kind = ending_kind::past_limit;
  out.line = late.line;
  out.time_us = late.end_us;
  // Decides whom the ending blames. If one status read held the wait past the limit, the library
  // is at fault and the evidence is that read with its line; otherwise the reads kept coming while
  // the flag stayed set, and it points at the wheel.
  const bool held = held_by_a_read(late, run.wait_limit_us);
  // A longest read that is not named has its time worded as the gap since the call before it, not
  // as the length of the read itself.
  const std::string read = late.longest_read_named
                               ? "a status read took " + took
                               : "a status read came " + took + " after the call before it";
  out.verdict = "Failed: " + (late.homing ? std::string("homing") : motion_phrase(late)) +
                " ended " + duration_text(late.duration_us()) + " after " +
                (late.homing ? "home_zelm" : "move_zelm") + ", past the " + limit + " limit (" +
                (held ? read : plural(late.flag_reads, "status read", "status reads") +
                                   " showed its flag set") +
                ")";
  out.points_at = held ? party::library : party::wheel;
  out.because = held ? read + at_line(late.longest_read_line) : still_set(late);
}

void crashed(const run_facts &run, ending &out) {
  const crash_facts &crash = *run.crash;
  out.kind = ending_kind::crashed;
  out.line = crash.line;
  out.time_us = crash.time_us;
  out.call = crash.call;
  // A crash may come with no open call on record; the general phrase then keeps the sentence
  // whole.
  const std::string doing = run.unreturned ? run.unreturned->doing : "calling the library";
  out.verdict = "The library crashed while " + doing + " (" + crash.call + ": " + crash.what + ")";
  out.points_at = party::library;
  out.because = crash.call + " crashed" + at_line(crash.line) + " (" + crash.what +
                "): the crash is inside the library";
}

// Where the trace stopped: the wait under way, the call, or after one.
std::string where_it_stops(const run_facts &run) {
  // The wait is tried first because it says more than a single call: a trace cut inside a status
  // read of a move is told as stopping during that move. The open call comes next, then the last
  // call recorded, and the header if there was none.
  const std::optional<motion> &last = run.last_motion;
  if (last && last->end == motion_end::trace_stops) return "during " + motion_phrase(*last);
  if (run.unreturned) return "while " + run.unreturned->doing;
  return "after " + (run.last_call.empty() ? std::string("its header") : run.last_call);
}

void trace_stops(const run_facts &run, ending &out) {
  out.kind = ending_kind::trace_stops;
  out.line = run.cut_line;
  out.time_us = run.end_us;
  out.verdict = "The trace stops at line " + std::to_string(run.cut_line) + ", " +
                where_it_stops(run) +
                ": its last line was never finished, or the file could not be written";
  out.points_at = party::setup;
  out.because = "line " + std::to_string(run.cut_line) +
                " was never finished: the writer could not write the rest of it";
  // Set here because the remedy depends on whether the run was recorded; judge() puts in its
  // general advice only where this is still empty.
  out.next = trace_fix_text(run.recorded());
}

// The writer lost lines in the middle of the run: what the rest shows is not
// the whole run.
void trace_gap(const run_facts &run, ending &out) {
  out.kind = ending_kind::trace_gap;
  // Points at the first gap, while the time is the run's end.
  out.line = run.gaps.first_line;
  out.time_us = run.end_us;
  out.verdict = "The trace is not whole: " + gap_text(run.gaps);
  out.points_at = party::setup;
  out.because = gap_text(run.gaps) + ": the run cannot be judged without them";
  out.next = trace_fix_text(run.recorded());
}

void never_returned(const run_facts &run, ending &out) {
  // Reached only once the trace is known to be whole, so the absent return is not just a line that
  // was lost. Two lines are told apart: open.line is where the call was made, run.last_line where
  // the trace stops.
  const open_call &open = *run.unreturned;
  out.kind = ending_kind::never_returned;
  out.line = open.line;
  out.time_us = run.end_us;
  out.call = open.call;
  out.verdict = "The run ended while the library was " + open.doing + ": " + open.call +
                " never returned (the trace stops at line " + std::to_string(run.last_line) + ")";
  out.points_at = party::library;
  out.because = open.call + " was called" + at_line(open.line) +
                " and never returned: the trace stops there";
}

void cut_short(const run_facts &run, ending &out) {
  out.kind = ending_kind::cut_short;
  // The ending's line is that of the last call, while the sentences name the trace's last line;
  // the two can differ.
  out.line = run.last_call_line;
  out.time_us = run.end_us;
  const std::string after = run.last_call.empty() ? std::string("its header") : run.last_call;
  out.call = run.last_call;
  out.verdict = "The run ended before it was done: the trace stops after " + after + at_line(run.last_line) +
                " (the program was killed, or the machine stopped)";
  out.points_at = party::setup;
  out.because = "the trace stops after " + after + at_line(run.last_line) +
                " with no shutdown: the program was killed, or the machine stopped";
}

// The program shut down before its sequence was through, with no failure
// of its own: it was stopped from outside.
void stopped(const run_facts &run, ending &out) {
  out.kind = ending_kind::stopped;
  out.time_us = run.shutdown_us;
  const std::optional<motion> &last = run.last_motion;
  std::string when;
  // A shutdown in the middle of a wait is told by that wait and how far it had got. Otherwise the
  // ending gets no line, only the step it came after.
  if (last && last->end == motion_end::stopped) {
    out.line = last->line;
    when = "during " + motion_phrase(*last) + ", " + duration_text(last->duration_us()) +
           " into it";
  } else {
    when = "after " + (run.stopped_after.empty() ? std::string("it began") : run.stopped_after);
  }
  out.verdict = "The run was " + std::string("stopped ") + when + "; the program reported no failure";
  out.points_at = party::setup;
  out.because = "the program shut down " + when +
                ", with no failure of its own: it was stopped from outside (Ctrl-C, or a signal)";
}

void no_library(const run_facts &run, ending &out) {
  out.kind = ending_kind::no_library;
  out.verdict = "The recorder could not use the real library: " + run.no_library_reason;
  out.points_at = party::setup;
  out.because = "the recorder said: " + run.no_library_reason;
  // rfind with position 0 tests the prefix alone: "Windows 11" matches, "Linux" does not. A run
  // without a header gets the advice for other platforms.
  const bool windows = run.header && run.header->platform.rfind("Windows", 0) == 0;
  out.next = library_fix_text(run.no_library_reason, windows);
}

void program_contract(const run_facts &run, ending &out) {
  const check &contract = *find_check(run, check_id::contract_kept);
  out.kind = ending_kind::program_contract;
  out.line = run.first_violation_line;
  out.verdict = "Failed: " + contract.fault;
  out.points_at = party::program;
  // The first violation on record is the better evidence; the check's own reason stands in when
  // none was kept.
  out.because = (run.violations.empty() ? contract.why : run.violations.front()) +
                ": the program passed what the contract forbids";
}

// A check that fails by itself, no ending of the program's telling it.
void check_failed(const run_facts &run, const check &failed, ending &out) {
  // The two limit checks and the contract check have endings of their own, with a line and fuller
  // evidence. The rest share the general ending after the switch, worded from the check itself.
  switch (failed.id) {
    case check_id::homing_within_limit:
      // The check can fail only over a homing that took place, so the motion is there to be read;
      // the same is expected of first_past_limit below.
      past_limit(run, *run.homing, out);
      return;
    case check_id::moves_within_limit:
      past_limit(run, *run.moves.first_past_limit, out);
      return;
    case check_id::contract_kept: program_contract(run, out); return;
    // The others that fail by themselves: a contract the library or the
    // wheel broke (a name, an error). Those the program's own endings tell
    // are told before.
    case check_id::error_cleared:
    case check_id::names_end_in_slots:
    case check_id::recorder_library:
    case check_id::wheel_found:
    case check_id::wheel_opens:
    case check_id::status_reads:
    case check_id::description_reads:
    case check_id::homing_accepted:
    case check_id::homing_leaves_homed:
    case check_id::filter_count_kept:
    case check_id::moves_accepted:
    case check_id::moves_reach_targets:
    case check_id::wheel_id_printable:
    case check_id::calls_return:
    case check_id::run_shuts_down:
    case check_id::trace_whole:
      break;
  }
  // The party comes from the check, since either the library or the wheel may have broken this
  // promise.
  out.kind = ending_kind::library_contract;
  out.verdict = "Failed: " + failed.fault;
  out.points_at = failed.points_at;
  out.because = failed.why;
}

void passed(const run_facts &run, ending &out) {
  out.kind = ending_kind::passed;
  const std::int64_t homed_in = run.homing ? run.homing->duration_us() : 0;
  out.verdict = "Passed: the wheel homed in " + duration_text(homed_in);
  const std::int16_t count = run.filter_count();
  // Zero or less means that there was no position to move to, so the verdict claims none. With
  // more than one, the number shown is that of the moves that ended: 5 of them give "and reached
  // all 5 positions".
  if (count <= 0)
    out.verdict += "; it reported no filter positions to move to";
  else if (count == 1)
    out.verdict += " and reached its one position";
  else
    out.verdict += " and reached all " + std::to_string(run.moves.ended) + " positions";
  out.because = "every check passed, over " + plural(run.calls, "call", "calls") + " in " +
                duration_text(span_us(run.start_us, run.end_us));
}

void warned(const run_facts &run, const std::vector<const check *> &warnings, ending &out) {
  out.kind = ending_kind::warnings;
  std::string faults;
  for (const check *each : warnings) {
    // The separator goes before each entry but the first, so two faults read "A; B". The reasons
    // are joined the same way, in the same order.
    faults += (faults.empty() ? "" : "; ") + each->fault;
    out.because += (out.because.empty() ? "" : "; ") + each->why;
  }
  out.verdict = "Passed with " + plural(warnings.size(), "warning", "warnings") + ": " + faults;
  // One ending points at one party, so the first warning in the run's order decides it. The list
  // must not be empty, which checks_ended_it() sees to.
  out.points_at = warnings.front()->points_at;
  static_cast<void>(run);
}

// Which check names the same fault as the ending.
std::optional<check_id> check_of(const ending &out, const run_facts &run) {
  // Several kinds share a check: a crash and a call that never returned both break calls_return,
  // and a gap and a cut line both break trace_whole. A run that passed, with or without warnings,
  // has no failed check.
  switch (out.kind) {
    case ending_kind::passed:
    case ending_kind::warnings: return std::nullopt;
    case ending_kind::no_library: return check_id::recorder_library;
    case ending_kind::no_wheel: return check_id::wheel_found;
    case ending_kind::open_failed: return check_id::wheel_opens;
    case ending_kind::status_failed: return check_id::status_reads;
    case ending_kind::description_failed: return check_id::description_reads;
    case ending_kind::homing_refused: return check_id::homing_accepted;
    case ending_kind::move_refused: return check_id::moves_accepted;
    case ending_kind::gave_up:
    case ending_kind::past_limit:
      return out.line == (run.homing ? run.homing->line : 0) ? check_id::homing_within_limit
                                                             : check_id::moves_within_limit;
    case ending_kind::crashed:
    case ending_kind::never_returned: return check_id::calls_return;
    case ending_kind::stopped:
    case ending_kind::cut_short: return check_id::run_shuts_down;
    case ending_kind::trace_stops:
    case ending_kind::trace_gap: return check_id::trace_whole;
    case ending_kind::program_contract: return check_id::contract_kept;
    case ending_kind::library_contract: break;
  }
  // Only library_contract comes this far. The test is the one checks_ended_it() uses, so it finds
  // the very check that the ending was worded from; change the two together.
  const auto failed = std::find_if(run.checks.begin(), run.checks.end(), [](const check &each) {
    return each.promised && each.result == check_result::failed;
  });
  return failed != run.checks.end() ? std::optional<check_id>(failed->id) : std::nullopt;
}

// A call that failed: a call the program got wrong before it explains
// what failed after.
void failure_ended_it(const run_facts &run, ending &out) {
  if (run.violation_count > 0 && run.first_violation_line <= run.failure->line)
    program_contract(run, out);
  else if (run.failure->kind == ending_kind::gave_up)
    gave_up(run, out);
  else
    program_failed(run, out);
}

// A run that came through: its checks say how well.
void checks_ended_it(const run_facts &run, ending &out) {
  // The first failed promise in the run's order wins. Warnings are told only when no promise
  // failed.
  const auto failed = std::find_if(run.checks.begin(), run.checks.end(), [](const check &each) {
    return each.promised && each.result == check_result::failed;
  });
  std::vector<const check *> warnings;
  for (const check &each : run.checks)
    if (each.result == check_result::warning) warnings.push_back(&each);
  if (failed != run.checks.end())
    check_failed(run, *failed, out);
  else if (!warnings.empty())
    warned(run, warnings, out);
  else
    passed(run, out);
}

// The ending the facts tell, before its next steps: the first fault in the
// order that explains the rest.
ending what_ended_it(const run_facts &run) {
  ending out;
  // The order matters, as several facts can hold at once. A crash may also leave an open call, so
  // it is tested before never_returned(). Damage to the trace comes before the endings that rest
  // on something being absent, such as a return or a shutdown, since lost lines could have held
  // it. Only a run that shut down with enough filter reads is judged by its checks.
  if (!run.no_library_reason.empty())
    no_library(run, out);
  else if (run.crash)
    crashed(run, out);
  else if (run.failure)
    failure_ended_it(run, out);
  else if (find_check(run, check_id::trace_whole)->result == check_result::failed && run.gaps.gaps > 0)
    trace_gap(run, out);
  else if (find_check(run, check_id::trace_whole)->result == check_result::failed)
    trace_stops(run, out);
  else if (run.unreturned)
    never_returned(run, out);
  else if (!run.shutdown)
    cut_short(run, out);
  else if (run.filter_reads < ZELM_WHEEL_LETTERS)
    stopped(run, out);
  else
    checks_ended_it(run, out);
  return out;
}

}  // namespace

ending judge(const run_facts &run) {
  ending out = what_ended_it(run);
  // This must follow what_ended_it(), since the check is chosen from the kind and the line set
  // there.
  out.failed_check = check_of(out, run);
  // Advice already given by trace_stops(), trace_gap() or no_library() is kept, being closer to
  // the case than what the kind and party alone can tell.
  if (out.next.empty()) out.next = next_step_text(out.kind, out.points_at);
  out.send_to = send_to_text(out.points_at);
  return out;
}

}  // namespace zelm_trace
