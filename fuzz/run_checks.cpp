/*
 * Judges one finished run from its recorded calls, its output and its exit code, stopping at the
 * first rule broken. The call-order checks work on a copy of the record without pauses, while the
 * pause check needs the full record to see what came just before each pause. Shutdown is checked
 * first because the search for the expected failure message counts back from the end of the calls.
 * Whether wheel names were read decides which output shape is demanded, and whether the sweep or
 * the failure message is checked last.
 */
#include "fuzz/run_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "fuzz/output_shape.h"

namespace fuzz {
namespace {

// The output of the run being checked, kept here so that require can print it without each check
// passing it along. It is a view, so the text must outlive the checks.
std::string_view run_output;

// Callers go on to use what they have just required, such as an iterator that is not the end, so
// broken must not return.
void require(bool condition, const char *message) {
  if (condition) return;
  print_output(run_output);
  broken(message);
}

// Keeps the order of the calls, so that neighbours in the result are successive library calls even
// where the run paused between them.
std::vector<call> library_calls(const run_record &run) {
  std::vector<call> calls;
  std::copy_if(run.calls.begin(), run.calls.end(), std::back_inserter(calls),
               [](const call &made) { return made.op != operation::pause; });
  return calls;
}

std::size_t count_of(const std::vector<call> &calls, operation op) {
  return static_cast<std::size_t>(std::count_if(
      calls.begin(), calls.end(), [op](const call &made) { return made.op == op; }));
}

// The sign matters only for the two reads: a result of 3 is a success from get_zelm_status but a
// failure from home_zelm.
bool is_failure(const call &made) {
  switch (made.op) {
    case operation::get_zelm_status:
    case operation::get_zelm_description: return made.result < 0;
    case operation::home_zelm:
    case operation::move_zelm: return made.result != 0;
    // The others' results are not judged.
    case operation::enumerate_wheels:
    case operation::wheels_free_enumeration:
    case operation::open_zelm:
    case operation::close_zelm:
    case operation::exit_zelm:
    case operation::clear_error_zelm:
    case operation::read_wheel_names_zelm:
    case operation::read_filter_names_zelm:
    case operation::pause: break;
  }
  return false;
}

// The size is compared first, since stepping back from the end by more than the number of calls
// would leave the vector.
bool ends_with(const std::vector<call> &calls, std::initializer_list<operation> tail) {
  return calls.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), calls.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](operation op, const call &made) { return made.op == op; });
}

// Handles and the list head are checked as each call is made.
void check_shutdown(const run_record &run, const std::vector<call> &calls) {
  if (!run.listed_wheels) {
    // The one call allowed is enumerate_wheels itself: with no list there is nothing to free.
    require(calls.size() == 1, "library calls after enumerate_wheels found no wheel");
  } else if (!run.opened) {
    require(calls.size() == 3 && calls[1].op == operation::open_zelm &&
                calls[2].op == operation::wheels_free_enumeration,
            "a failed open is not followed by wheels_free_enumeration alone");
  } else {
    require(ends_with(calls, {operation::close_zelm, operation::exit_zelm,
                              operation::wheels_free_enumeration}),
            "the run does not end with close_zelm, exit_zelm, wheels_free_enumeration");
    // The tail alone would still match if, say, close_zelm had also been called earlier in the
    // run; the counts rule that out.
    require(count_of(calls, operation::close_zelm) == 1 &&
                count_of(calls, operation::exit_zelm) == 1 &&
                count_of(calls, operation::wheels_free_enumeration) == 1,
            "a shutdown call made more than once");
  }
}

void check_failures_end_run(const std::vector<call> &calls) {
  // Written as index + 1 < size so that an empty list does not wrap around. The last call has no
  // successor and is not judged.
  for (std::size_t index = 0; index + 1 < calls.size(); ++index)
    require(!is_failure(calls[index]) || calls[index + 1].op == operation::close_zelm,
            "the run went on after a failed call");
}

void check_pauses(const run_record &run) {
  for (std::size_t index = 0; index < run.calls.size(); ++index) {
    const call &made = run.calls[index];
    if (made.op != operation::pause) continue;
    require(made.argument > 0, "a pause of no time");
    // The index test comes first to keep index - 1 in range when the record starts with a pause. A
    // failed status read must not be followed by a pause either.
    require(index > 0 && run.calls[index - 1].op == operation::get_zelm_status &&
                run.calls[index - 1].result >= 0,
            "a pause that does not follow a status read");
  }
}

// A status read that ends a wait without failing: the wait gave up while
// the flag of the latest motion was still set.
const char *gave_up_message(const std::vector<call> &calls, const call &last_read) {
  // Searches backwards, so an earlier homing does not count once a move has been made. Only the
  // flag belonging to the motion found is looked at.
  const auto motion = std::find_if(calls.rbegin(), calls.rend(), [](const call &made) {
    return made.op == operation::home_zelm || made.op == operation::move_zelm;
  });
  if (motion == calls.rend()) return nullptr;
  if (motion->op == operation::home_zelm)
    return last_read.homing_shown ? "ERROR homing wheel" : nullptr;
  return last_read.moving_shown ? "ERROR moving" : nullptr;
}

// The message a failed run must end with, from the call that ended it; null
// if no call gave the run a reason to stop.
const char *failure_named_by(const run_record &run, const std::vector<call> &calls) {
  if (!run.listed_wheels) return "No ZELM Filter Wheels found";
  if (!run.opened) return "ERROR, could not open wheel";
  // The last three calls are known to be the shutdown by now. With enumerate, open, home, close,
  // exit and free there are six calls, and index 2 is the home_zelm that ended the run.
  const call &last = calls[calls.size() - 4];  // the one before close_zelm
  switch (last.op) {
    case operation::get_zelm_status:
      return last.result < 0 ? "ERROR reading status" : gave_up_message(calls, last);
    case operation::get_zelm_description:
      return last.result < 0 ? "ERROR reading description" : nullptr;
    case operation::home_zelm: return is_failure(last) ? "ERROR homing wheel" : nullptr;
    case operation::move_zelm: return is_failure(last) ? "ERROR moving" : nullptr;
    case operation::enumerate_wheels:
    case operation::wheels_free_enumeration:
    case operation::open_zelm:
    case operation::close_zelm:
    case operation::exit_zelm:
    case operation::clear_error_zelm:
    case operation::read_wheel_names_zelm:
    case operation::read_filter_names_zelm:
    case operation::pause: break;
  }
  return nullptr;
}

void check_failure_message(const run_record &run, const std::vector<call> &calls,
                           std::string_view output) {
  const char *const expected = failure_named_by(run, calls);
  require(expected != nullptr, "the run failed with no failed call or given-up wait");
  const std::string_view message{expected};
  // The size test keeps the subtraction from wrapping. Only the end of the output is compared
  // here; has_run_shape has already matched the whole.
  require(output.size() >= message.size() &&
              output.substr(output.size() - message.size()) == message,
          "the failure message is not the one for the call that failed");
}

// Moves are checked to descend within the count as they are made; a run
// that completes has made all of them.
void check_sweep(const std::vector<call> &calls) {
  // The latest description is the one that counts if several were read. A shown count of 5 demands
  // five moves; a count of -3 is raised to 0 and demands none.
  const auto description = std::find_if(calls.rbegin(), calls.rend(), [](const call &made) {
    return made.op == operation::get_zelm_description;
  });
  require(description != calls.rend(), "a completed run read no description");
  const std::size_t positions =
      static_cast<std::size_t>(std::max<int>(description->filter_count_shown, 0));
  require(count_of(calls, operation::move_zelm) == positions,
          "a completed run did not move to every position");
}

}  // namespace

void print_output(std::string_view output) {
  constexpr std::size_t shown = 16384;
  // What reaches stderr here is a diagnosis: a failed write changes nothing.
  static_cast<void>(
      std::fprintf(stderr, "zelm_fuzz: output, %zu bytes:\n", output.size()));
  // Only the first 16384 bytes are written, though the line above gives the full size.
  for (const char c : output.substr(0, shown)) {
    // Without the cast, a byte such as 0xE9 could be negative as a char and print as \xffffffe9
    // instead of \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n')
      static_cast<void>(std::fputs("\\n\n", stderr));
    else if (byte == '\t' || (byte >= 0x20 && byte < 0x7f))
      static_cast<void>(std::fputc(byte, stderr));
    else
      static_cast<void>(std::fprintf(stderr, "\\x%02x", byte));
  }
  static_cast<void>(std::fputs("<end>\n", stderr));
}

void check_run(const run_record &run, std::string_view output, int exit_code) {
  // Set before the first require, which may already have to print it.
  run_output = output;
  const std::vector<call> calls = library_calls(run);
  // Zero is required of failed runs too; their failure shows in the output alone.
  require(exit_code == 0, "run_exerciser() did not return 0");
  check_shutdown(run, calls);
  check_failures_end_run(calls);
  check_pauses(run);

  // Reading the wheel names is taken as the mark of a run that got through its moves.
  const bool completed = count_of(calls, operation::read_wheel_names_zelm) > 0;
  require(has_run_shape(output, completed ? run_ending::name_lists
                                          : run_ending::failure_message),
          completed ? "the output of a completed run does not have the run's shape"
                    : "the output of a failed run does not have the run's shape");
  if (completed)
    check_sweep(calls);
  else
    check_failure_message(run, calls, output);
}

}  // namespace fuzz
