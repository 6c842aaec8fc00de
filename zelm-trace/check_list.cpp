/*
 * Judges one recorded run against a fixed list of checks. make_checks hands the same read-only
 * run_facts to one function per check; each builds its check with titled, tests the facts in a
 * deliberate order and settles the result with decide. A step the run did not get to is
 * not_reached rather than failed, and does_not_apply marks a check with nothing to judge. Some
 * checks also name a fault and the party it points at. No check reads another's result, so they
 * share only the facts.
 */
#include "zelm-trace/check_list.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "zelm-trace/words.h"

namespace zelm_trace {

namespace {

// promised is true unless the caller says otherwise. The checks below that pass false answer a bad
// outcome with warning instead of failed. The result itself is left to decide.
check titled(check_id id, const run_facts &run, bool promised = true) {
  check made;
  made.id = id;
  const check_words words = check_title(id, run.wait_limit_us);
  made.name = words.name;
  made.expects = words.expects;
  made.promised = promised;
  return made;
}

// Sets only the result and its reason. fault and points_at stay with the caller, and where fault
// copies why, the copy has to follow this call.
void decide(check &made, check_result result, std::string why) {
  made.result = result;
  made.why = std::move(why);
}

// A true answer also proves that run.failure holds a value, which callers that go on to
// dereference it rely on.
bool failed_with(const run_facts &run, ending_kind kind) {
  return run.failure && run.failure->kind == kind;
}

std::string at_line(std::uint64_t line) { return " at line " + std::to_string(line); }

// The failed call that ended the run, where and during what.
std::string failure_text(const program_failure &failed) {
  return failed.returned + at_line(failed.line) +
         (failed.during.empty() ? "" : " " + failed.during);
}

// The moves the program makes: one per filter position of the count read
// after homing. None known before it is read.
std::optional<std::int64_t> moves_due(const run_facts &run) {
  // Empty means the count is unknown, which is different from 0, a count that was read and asks
  // for no moves.
  if (!run.reread && !run.description) return std::nullopt;
  return std::max<std::int64_t>(run.filter_count(), 0);
}

// "2 of 5 moves ended at their targets; the run ended before the rest"
std::string some_of(std::uint64_t done, std::int64_t due, const char *what) {
  return std::to_string(done) + " of " + std::to_string(due) + " moves " + what +
         "; the run ended before the rest";
}

// ---- The calls the program judges ---------------------------------------------------

check recorder_library(const run_facts &run) {
  check made = titled(check_id::recorder_library, run);
  if (!run.no_library_reason.empty()) {
    decide(made, check_result::failed, run.no_library_reason);
    made.points_at = party::setup;
  } else if (run.recorded()) {
    decide(made, check_result::passed, "the recorder loaded it and forwarded every call");
  } else {
    decide(made, check_result::does_not_apply,
           run.header ? "the simulator wrote this trace" : "the trace does not name its writer");
  }
  return made;
}

// The failure is tested before listed, so a null list that ended the run is not taken for a list
// of 0 wheels.
check wheel_found(const run_facts &run) {
  check made = titled(check_id::wheel_found, run);
  if (failed_with(run, ending_kind::no_wheel))
    decide(made, check_result::failed, "enumerate_wheels returned null" + at_line(run.failure->line));
  else if (run.listed)
    decide(made, check_result::passed,
           plural(run.devices.size(), "wheel", "wheels") + (run.devices_cut ? " and more" : "") +
               " listed");
  else
    decide(made, check_result::not_reached, "the run did not list the wheels");
  return made;
}

check wheel_opens(const run_facts &run) {
  check made = titled(check_id::wheel_opens, run);
  if (failed_with(run, ending_kind::open_failed))
    decide(made, check_result::failed, "open_zelm returned null" + at_line(run.failure->line));
  else if (run.opened)
    decide(made, check_result::passed, "open_zelm returned the wheel");
  else
    decide(made, check_result::not_reached,
           run.listed ? "the run did not open the wheel" : "no wheel was listed to open");
  return made;
}

check status_reads(const run_facts &run) {
  check made = titled(check_id::status_reads, run);
  // The read that ended the run comes first because its line and circumstances are known. Failed
  // reads that the program went on after are only counted, and one of them is enough to fail the
  // check, however many others succeeded.
  if (failed_with(run, ending_kind::status_failed)) {
    decide(made, check_result::failed, failure_text(*run.failure));
  } else if (run.failed_status_reads > 0) {
    decide(made, check_result::failed,
           plural(run.failed_status_reads, "status read", "status reads") + " failed");
    // Reads the program did not stop at: the verdict names them.
    made.fault = made.why;
    made.points_at = party::library;
  } else if (run.status_reads > 0) {
    decide(made, check_result::passed,
           plural(run.status_reads, "status read", "status reads") + ", none failed");
  } else {
    decide(made, check_result::not_reached, "the status was not read");
  }
  return made;
}

check description_reads(const run_facts &run) {
  check made = titled(check_id::description_reads, run);
  // Passing takes both reads. With only the first one, the run ended before the reread after
  // homing, and that is not_reached, not failed.
  if (failed_with(run, ending_kind::description_failed)) {
    decide(made, check_result::failed, failure_text(*run.failure));
  } else if (run.description && run.reread) {
    decide(made, check_result::passed, "read before homing and after, none failed");
  } else if (run.description) {
    decide(made, check_result::not_reached, "read before homing; the run ended before the second");
  } else {
    decide(made, check_result::not_reached, "the description was not read");
  }
  return made;
}

// Only the answer of the call counts here: once home_zelm has returned without a refusal, a homing
// that then timed out or met a failed read still passes. How the wait went is for
// homing_within_limit.
check homing_accepted(const run_facts &run) {
  check made = titled(check_id::homing_accepted, run);
  if (!run.homing) {
    decide(made, check_result::not_reached, "the run did not home the wheel");
  } else if (run.homing->end == motion_end::refused) {
    decide(made, check_result::failed,
           "home_zelm returned " + std::to_string(run.homing->result) + at_line(run.homing->line));
  } else if (!run.homing->call_returned) {
    decide(made, check_result::not_reached, "home_zelm did not return");
  } else {
    decide(made, check_result::passed, "home_zelm returned 0");
  }
  return made;
}

// ---- The waits -----------------------------------------------------------------------

check homing_within_limit(const run_facts &run) {
  check made = titled(check_id::homing_within_limit, run);
  const std::string limit = limit_text(run.wait_limit_us);
  if (!run.homing) {
    decide(made, check_result::not_reached, "the run did not home the wheel");
    return made;
  }
  const motion &homing = *run.homing;
  switch (homing.end) {
    case motion_end::ended:
      // An ended homing can still be late. The limit itself is allowed, so with a limit of
      // 30,000,000 us a homing of exactly that length passes and one of 30,000,001 us fails.
      if (homing.duration_us() > run.wait_limit_us) {
        decide(made, check_result::failed,
               "homing ended after " + duration_text(homing.duration_us()) + ", past the " +
                   limit + " limit");
      } else {
        decide(made, check_result::passed,
               "homing ended after " + duration_text(homing.duration_us()) + " and " +
                   plural(homing.reads, "status read", "status reads"));
      }
      break;
    case motion_end::gave_up:
      decide(made, check_result::failed, "the wheel did not finish homing within " + limit);
      break;
    case motion_end::read_failed:
      decide(made, check_result::not_reached, "a status read failed while the wheel was homing");
      break;
    case motion_end::refused:
      // homing_accepted already fails for the refusal, so the wait is left open rather than failed
      // for the same cause.
      decide(made, check_result::not_reached, "the library refused to home the wheel");
      break;
    // These five ends share one answer: the wait was broken off, so its length so far is told but
    // proves neither success nor a timeout.
    case motion_end::stopped:
    case motion_end::crashed:
    case motion_end::never_returned:
    case motion_end::cut_short:
    case motion_end::trace_stops:
      decide(made, check_result::not_reached,
             "the run ended " + duration_text(homing.duration_us()) + " into homing");
      break;
  }
  return made;
}

check homing_leaves_homed(const run_facts &run) {
  check made = titled(check_id::homing_leaves_homed, run, false);
  // Needs a finished homing and its last status, since homed is taken from the very read that
  // ended the wait.
  if (run.homing && run.homing->end == motion_end::ended && run.homing->last_status) {
    const std::uint8_t homed = run.homing->last_status->homed;
    decide(made, homed != 0 ? check_result::passed : check_result::warning,
           "homed=" + std::to_string(homed) + " at the read that ended homing");
    // fault and points_at are set for a pass as well, so result has to be looked at before them.
    made.fault = "the wheel did not read homed after homing";
    made.points_at = party::wheel;
  } else {
    decide(made, check_result::not_reached, "homing did not end");
  }
  return made;
}

check filter_count_kept(const run_facts &run) {
  check made = titled(check_id::filter_count_kept, run, false);
  const std::optional<wheel_description> &before = run.description;
  const std::optional<wheel_description> &after = run.reread;
  if (!before) {
    decide(made, check_result::not_reached, "the description was not read");
  } else if (!after) {
    decide(made, check_result::not_reached, "the description was not read after homing");
  } else if (before->filter_count == after->filter_count) {
    decide(made, check_result::passed,
           "filter_count=" + std::to_string(after->filter_count) + " both times");
  } else {
    decide(made, check_result::warning,
           "filter_count=" + std::to_string(before->filter_count) + " before homing, " +
               std::to_string(after->filter_count) + " after");
    made.fault = "the filter count changed from " + std::to_string(before->filter_count) +
                 " to " + std::to_string(after->filter_count);
    made.points_at = party::library;
  }
  return made;
}

check moves_accepted(const run_facts &run) {
  check made = titled(check_id::moves_accepted, run);
  const move_tally &moves = run.moves;
  const std::optional<std::int64_t> due = moves_due(run);
  // Order matters: a refused move fails the check no matter how many others were accepted. After
  // that come the cases with nothing to count, and only then is the tally held against the count
  // due.
  if (moves.first_refused) {
    const motion &refused = *moves.first_refused;
    decide(made, check_result::failed,
           "move_zelm returned " + std::to_string(refused.result) + " for " +
               position_text(refused.target) + at_line(refused.line));
  } else if (due && *due == 0 && run.reread) {
    // A count of 0 is final only once it was reread after homing. Before that the run falls
    // through to the next branches, as the second read could still give another count.
    decide(made, check_result::does_not_apply,
           "the wheel reported no filter positions to move to");
  } else if (moves.calls == 0) {
    decide(made, check_result::not_reached, "the run ended before its first move");
  } else if (due && static_cast<std::int64_t>(moves.accepted) >= *due) {
    decide(made, check_result::passed, plural(moves.accepted, "move accepted", "moves accepted"));
  } else {
    // With 2 moves accepted and 5 due this reads "2 of 5 moves accepted; the run ended before the
    // rest".
    decide(made, check_result::not_reached,
           some_of(moves.accepted, due.value_or(0), "accepted"));
  }
  return made;
}

check moves_within_limit(const run_facts &run) {
  check made = titled(check_id::moves_within_limit, run);
  const move_tally &moves = run.moves;
  const std::optional<std::int64_t> due = moves_due(run);
  const std::string limit = limit_text(run.wait_limit_us);
  // Only a wait that gave up breaks the limit here. A move cut off by a crash or a stop falls
  // through to the tally below.
  if (moves.first_unended && moves.first_unended->end == motion_end::gave_up) {
    decide(made, check_result::failed,
           "the wheel did not reach " + position_text(moves.first_unended->target) + " within " +
               limit);
  } else if (moves.first_past_limit) {
    const motion &late = *moves.first_past_limit;
    decide(made, check_result::failed,
           motion_phrase(late) + " ended after " + duration_text(late.duration_us()) +
               ", past the " + limit + " limit");
  } else if (due && *due == 0 && run.reread) {
    decide(made, check_result::does_not_apply,
           "the wheel reported no filter positions to move to");
  } else if (moves.ended == 0) {
    decide(made, check_result::not_reached, "no move ended");
  } else {
    // Built before the branch as both outcomes quote it: with 3 of 5 moves ended the longest is
    // still told, but the check stays not_reached.
    const std::string longest =
        "the longest after " + duration_text(moves.longest ? moves.longest->duration_us() : 0);
    if (due && static_cast<std::int64_t>(moves.ended) >= *due)
      decide(made, check_result::passed,
             plural(moves.ended, "move ended", "moves ended") + ", " + longest);
    else
      decide(made, check_result::not_reached,
             std::to_string(moves.ended) + " of " + std::to_string(due.value_or(0)) +
                 " moves ended, " + longest + "; the run ended before the rest");
  }
  return made;
}

check moves_reach_targets(const run_facts &run) {
  check made = titled(check_id::moves_reach_targets, run, false);
  const move_tally &moves = run.moves;
  const std::optional<std::int64_t> due = moves_due(run);
  if (moves.first_missed) {
    const motion &missed = *moves.first_missed;
    const std::string where = "the move to " + std::to_string(missed.target) +
                              " ended at position " +
                              std::to_string(missed.position_after.value_or(0));
    // The first miss is spelled out and the others are counted without it: with missed at 3 the
    // text ends in ", and 2 more moves missed".
    decide(made, check_result::warning,
           where + (moves.missed > 1 ? ", and " + plural(moves.missed - 1, "more move", "more moves") +
                                           " missed"
                                     : ""));
    made.fault = "the move to " + position_text(missed.target) + " ended at position " +
                 std::to_string(missed.position_after.value_or(0));
    made.points_at = party::wheel;
  } else if (due && *due == 0 && run.reread) {
    decide(made, check_result::does_not_apply,
           "the wheel reported no filter positions to move to");
  } else if (moves.ended == 0) {
    decide(made, check_result::not_reached, "no move ended");
  } else if (due && static_cast<std::int64_t>(moves.ended) >= *due) {
    // A miss was ruled out above, so the number of ended moves can stand for the number on target.
    decide(made, check_result::passed,
           moves.ended == 1 ? "1 move ended at its target"
                            : std::to_string(moves.ended) + " moves ended at their targets");
  } else {
    decide(made, check_result::not_reached,
           some_of(moves.at_target, due.value_or(0), "ended at their targets"));
  }
  return made;
}

// ---- What the wheel gave -----------------------------------------------------------

check error_cleared(const run_facts &run) {
  check made = titled(check_id::error_cleared, run);
  // The branches follow the steps in their order: a first status, an error in it, the clear, a
  // status after the clear. The first step missing decides the text, and the last two branches can
  // rely on all of them.
  const std::optional<wheel_status> &first = run.first_status;
  if (!first) {
    decide(made, check_result::not_reached, "the status was not read");
  } else if (first->error == 0) {
    decide(made, check_result::does_not_apply, "the wheel reported no error to clear");
  } else if (!run.cleared) {
    decide(made, check_result::not_reached, "the run ended before the error was cleared");
  } else if (!run.status_after_clear) {
    decide(made, check_result::not_reached, "the status was not read again after the clear");
  } else if (run.status_after_clear->error == 0) {
    decide(made, check_result::passed,
           "error " + std::to_string(run.cleared_error) + " was reported, then 0 after the clear");
  } else {
    // Another error than the cleared one fails too: going from 3 to 5 counts the same as staying
    // at 3.
    decide(made, check_result::failed,
           "the wheel still reported error " + std::to_string(run.status_after_clear->error) +
               " after its error was cleared");
    made.fault = made.why;
    made.points_at = party::wheel;
  }
  return made;
}

bool slot_ended(const char (&slot)[ZELM_NAME_SLOT_SIZE]) {
  // The search is bounded by the slot, so a name that fills all 9 bytes is found out without
  // reading past it, as strlen would.
  return std::find(std::begin(slot), std::end(slot), '\0') != std::end(slot);
}

std::string wheel_letter(int index) {
  return std::string(1, static_cast<char>(ZELM_FIRST_WHEEL_LETTER + index));
}

// The first slot of the tables read that fills its bytes without a NUL.
std::string unended_slot(const run_facts &run) {
  if (run.wheel_names)
    for (int index = 0; index < ZELM_WHEEL_LETTERS; ++index)
      if (!slot_ended(run.wheel_names->names[index]))
        return "wheel " + wheel_letter(index) + "'s name";
  for (int letter = 0; letter < ZELM_WHEEL_LETTERS; ++letter) {
    const std::optional<filter_name_table> &table =
        run.filter_names[static_cast<std::size_t>(letter)];
    // A table that was not read is skipped, so an empty answer can also mean that nothing was
    // read. names_end_in_slots tells the two apart by its count of tables.
    if (!table) continue;
    for (int filter = 0; filter < ZELM_FILTER_NAME_SLOTS; ++filter)
      if (!slot_ended(table->names[filter]))
        return "wheel " + wheel_letter(letter) + "'s filter " + std::to_string(filter + 1);
  }
  return "";
}

check names_end_in_slots(const run_facts &run) {
  check made = titled(check_id::names_end_in_slots, run);
  const auto tables = static_cast<std::size_t>(
      (run.wheel_names ? 1 : 0) +
      std::count_if(run.filter_names.begin(), run.filter_names.end(),
                    [](const std::optional<filter_name_table> &table) { return table.has_value(); }));
  const std::string unended = unended_slot(run);
  if (tables == 0) {
    decide(made, check_result::not_reached, "the names were not read");
  } else if (unended.empty()) {
    decide(made, check_result::passed,
           "every slot of the " + plural(tables, "table", "tables") + " read holds its NUL");
  } else {
    decide(made, check_result::failed, unended + " fills its 9 bytes without a NUL");
    made.fault = made.why;
    made.points_at = party::library;
  }
  return made;
}

check wheel_id_printable(const run_facts &run) {
  check made = titled(check_id::wheel_id_printable, run, false);
  if (!run.description) {
    decide(made, check_result::not_reached, "the description was not read");
    return made;
  }
  // Kept signed as the record has it and cast to its byte for the test, so -1 is judged as 0xff.
  const signed char id = run.description->wheel_id;
  decide(made,
         printable_byte(static_cast<std::uint8_t>(id)) ? check_result::passed
                                                       : check_result::warning,
         "wheel_id is " + wheel_id_text(id));
  made.fault = "the wheel id is " + wheel_id_text(id);
  made.points_at = party::library;
  return made;
}

// ---- The run and its trace ---------------------------------------------------------

check calls_return(const run_facts &run) {
  check made = titled(check_id::calls_return, run);
  // The crash is tested before unreturned, so a call that crashed is reported as a crash and not
  // as one that never returned.
  if (run.crash) {
    decide(made, check_result::failed, run.crash->call + " crashed: " + run.crash->what);
  } else if (run.unreturned && run.cut_line != 0) {
    // With a cut trace the return may have been lost with the rest, so the missing return proves
    // nothing.
    decide(made, check_result::not_reached,
           "the trace stops before " + run.unreturned->call + " returned");
  } else if (run.unreturned) {
    decide(made, check_result::failed, run.unreturned->call + " never returned");
  } else {
    decide(made, check_result::passed,
           run.named_calls ? "every call the recorder named returned" : "every call returned");
  }
  return made;
}

check contract_kept(const run_facts &run) {
  check made = titled(check_id::contract_kept, run);
  const std::uint64_t marked = run.violation_count;
  // A run without calls has no marks either, so it is sorted out before a count of 0 can pass.
  if (run.calls == 0) {
    decide(made, check_result::not_reached, "the run made no call");
  } else if (marked == 0) {
    decide(made, check_result::passed, plural(run.calls, "call", "calls") + ", none marked");
  } else {
    decide(made, check_result::failed,
           (marked == 1 ? std::string("1 call breaks the library's contract, at line ")
                        : std::to_string(marked) +
                              " calls break the library's contract, the first at line ") +
               std::to_string(run.first_violation_line) + " (" + run.first_violation_reason +
               ")");
    made.fault = made.why;
    made.points_at = party::program;
  }
  return made;
}

check run_shuts_down(const run_facts &run) {
  check made = titled(check_id::run_shuts_down, run);
  // A crash, a cut trace and a call that did not return each explain a missing shutdown, so they
  // are ruled out before its absence is held against the run. A run that found no wheel passes
  // without one.
  if (run.crash) {
    decide(made, check_result::not_reached, "the library crashed first");
  } else if (!run.shutdown && run.cut_line != 0) {
    decide(made, check_result::not_reached, "the trace stops before it");
  } else if (!run.shutdown && run.unreturned) {
    decide(made, check_result::not_reached, "a call never returned");
  } else if (!run.shutdown && failed_with(run, ending_kind::no_wheel)) {
    decide(made, check_result::passed, "with no wheel listed there is nothing to shut down");
  } else if (!run.shutdown) {
    decide(made, check_result::failed,
           "the trace stops after " +
               (run.last_call.empty() ? std::string("its header") : run.last_call) +
               at_line(run.last_line) + ", before the shutdown");
  } else if (run.failure) {
    // A failure excuses the names left unread, so this comes before filter_reads is compared.
    decide(made, check_result::passed, "the program shut down after its failure");
  } else if (run.filter_reads < ZELM_WHEEL_LETTERS) {
    // A shutdown with fewer filter reads than letters came before the program was through, so the
    // check fails although the shutdown itself was made.
    const std::optional<motion> &last = run.last_motion;
    // during is true only when last holds a value, which makes the dereferences below valid. It
    // needs the stop to have fallen inside that motion; otherwise stopped_after is named.
    const bool during = last && last->end == motion_end::stopped;
    decide(made, check_result::failed,
           during ? "the run was stopped during " + motion_phrase(*last) + ", " +
                        duration_text(last->duration_us()) + " into it"
                  : "the run was stopped after " +
                        (run.stopped_after.empty() ? std::string("it began") : run.stopped_after));
  } else {
    decide(made, check_result::passed, "the program read every name and shut down");
  }
  return made;
}

check trace_whole(const run_facts &run) {
  check made = titled(check_id::trace_whole, run);
  if (run.gaps.gaps > 0) {
    decide(made, check_result::failed, gap_text(run.gaps));
    made.points_at = party::setup;
  } else if (run.cut_line == 0) {
    decide(made, check_result::passed, "every line is whole");
  } else if (run.cut_line == run.last_line && run.freed) {
    // A cut last line is forgiven once freed is set, as only its line end is lacking then. A cut
    // line elsewhere, or with freed not set, fails.
    decide(made, check_result::passed,
           "line " + std::to_string(run.cut_line) + " lacks its line end; the run it ends is whole");
  } else {
    decide(made, check_result::failed,
           "line " + std::to_string(run.cut_line) + " was never finished");
    made.points_at = party::setup;
  }
  return made;
}

}  // namespace

bool held_by_a_read(const motion &done, std::int64_t limit_us) {
  // Half the limit is enough, and the bound is included: with a limit of 30,000,000 us a longest
  // read of 15,000,000 us counts.
  return done.longest_read_us >= limit_us / 2;
}

std::vector<check> make_checks(const run_facts &run) {
  // This is the order in which the checks are returned, not the order of their definitions:
  // error_cleared follows status_reads. The functions do not depend on each other, so moving an
  // entry changes the order of the list but no result.
  return {recorder_library(run),    wheel_found(run),         wheel_opens(run),
          status_reads(run),        error_cleared(run),       description_reads(run),
          homing_accepted(run),     homing_within_limit(run), homing_leaves_homed(run),
          filter_count_kept(run),   moves_accepted(run),      moves_within_limit(run),
          moves_reach_targets(run), names_end_in_slots(run),  wheel_id_printable(run),
          calls_return(run),        contract_kept(run),       run_shuts_down(run),
          trace_whole(run)};
}

}  // namespace zelm_trace
