// Every text a wheel owner reads of a run's verdict, checks, motions and
// next steps, its durations and counts: one text per fact, which the
// report and the page both show. The checks and the ending decide; the
// words say it here.
#ifndef ZELM_TRACE_WORDS_H
#define ZELM_TRACE_WORDS_H

#include <cstdint>
#include <string>

#include "trace/call.h"
#include "zelm-trace/run_facts.h"

namespace zelm_trace {

// ---- Times and counts --------------------------------------------------------------

// Durations as a wheel owner reads them: seconds, milliseconds under one,
// rounded half up.
std::string duration_text(std::int64_t us);
// A time in seconds to the millisecond, as the calls' tables give it: "1.250".
std::string seconds_text(std::int64_t us);
// A limit as it was set: "60 s", "200 ms", whole where it is.
std::string limit_text(std::int64_t us);
// "1 call", "2 calls".
std::string plural(std::uint64_t count, const char *one, const char *more);
// "'C'", or "the byte 0xe9" for a wheel id that is not printable ASCII.
std::string wheel_id_text(signed char id);
bool printable_byte(std::uint8_t byte);
// "V2.1.7"
std::string firmware_text(const wheel_description &description);
// "position=0 homed=0 homing=1 moving=0 error=0"
std::string status_text(const wheel_status &status);
// "position 3"
std::string position_text(std::int32_t at);
// What a call returned: "list", "null", "wheel", "7".
std::string result_text(const trace::call &made);
// "move_zelm returned 7"
std::string returned_text(const trace::call &made);
// What the program was doing while the call was under way: "homing",
// "moving to position 3", "reading the description".
std::string doing_text(const trace::call &made, const motion *waiting);

// ---- Checks and motions --------------------------------------------------------------

struct check_words {
  std::string name;     // what it checks, as a title
  std::string expects;  // what it expects
};
// A check's title and expectation, the program's limit put in where it
// has one.
check_words check_title(check_id id, std::int64_t limit_us);

// "passed", "warning", "failed", "does not apply", "not reached"; the
// report's "FAILED" stands out in a column of them.
const char *result_word(check_result result);
const char *report_result_word(check_result result);
// The class a page and a picture give it: "passed", "does-not-apply".
const char *result_class(check_result result);

// "homing", "move to 3"
std::string motion_name(const motion &done);
// How a motion ended: "homing flag cleared", "still moving at the 60 s
// limit", "refused (move_zelm returned 7)".
std::string motion_end_text(const motion &done, std::int64_t limit_us);
// "homing", "the move to position 3"
std::string motion_phrase(const motion &done);

// ---- The verdict and what to do next -----------------------------------------------

// "the wheel", "its library", "this program", "the setup", "nothing".
const char *party_words(party who);
// Whom to send the page to, for the part the evidence points at.
std::string send_to_text(party who);
// What the owner does next for an ending kind, from the evidence.
std::string next_step_text(ending_kind kind, party who);
// The fix for a library the recorder could not use, by what it said.
std::string library_fix_text(const std::string &reason, bool windows);
// The fix for a trace the writer could not finish.
std::string trace_fix_text(bool recorded);
// "the writer could not write 5 lines at line 13, 3 of them calls (No space
// left on device)": what the gaps the writer marked lost.
std::string gap_text(const gap_tally &gaps);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_WORDS_H
