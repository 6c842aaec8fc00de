/*
 * Turns the numbers, enumerations and records of a traced wheel run into the English phrases that
 * the report and the page show. Small builders feed larger ones: rounded times become durations,
 * durations become limits, and limits go into check titles and motion endings, while position and
 * plural phrases are fitted into longer sentences. Enumerated values are mapped by switches, with
 * a fallback text after the last case for a value that none of them names. No state is kept
 * between calls, so the functions can be called in any order and the same arguments give the same
 * text.
 */
#include "zelm-trace/words.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "outside/escape.h"

namespace zelm_trace {

namespace {

// `value / unit` rounded half up, for a value of 0 or more: whole numbers
// throughout, so that every platform gives the same text, and nothing
// added that could overflow at the top of the range.
std::int64_t rounded(std::int64_t value, std::int64_t unit) {
  // Dividing first keeps the sum small. Adding half a unit to value before the division would
  // overflow for values near the maximum.
  const std::int64_t whole = value / unit;
  // The remainder is compared with half the unit, itself rounded up for an odd unit. With unit
  // 1000, 1499 leaves 499 and gives 1, while 1500 leaves 500 and gives 2.
  return value % unit >= unit - unit / 2 ? whole + 1 : whole;
}

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

// ---- Times and counts ------------------------------------------------------------

// A text of a few digits and words, made in place: the report and the page
// make one for each of thousands of rows.
class short_text {
 public:
  // Appends at end_ and returns the object, so chained calls build the text in reading order. A
  // minus sign would be written too; the callers here pass values of 0 or more.
  short_text &digits(std::int64_t value) {
    end_ = std::to_chars(end_, text_.data() + text_.size(), value).ptr;
    return *this;
  }
  // Copies without testing for room, so the caller keeps the whole text within the 40 characters
  // of text_. The longest made here is seconds_text of the largest time: 13 digits, a point and 3
  // digits, 17 characters.
  short_text &words(std::string_view more) {
    for (const char letter : more) *end_++ = letter;
    return *this;
  }
  // The length comes from end_, so the zeros that fill the rest of the array stay out of the
  // string.
  [[nodiscard]] std::string text() const {
    return {text_.data(), static_cast<std::size_t>(end_ - text_.data())};
  }

 private:
  std::array<char, 40> text_{};
  // The next free place. It points into this object's own array, so a copy would still write into
  // the original; use one local builder and chain on it.
  char *end_ = text_.data();
};

std::string duration_text(std::int64_t us) {
  // rounded needs a value of 0 or more, so a negative duration is shown as "0 ms".
  if (us < 0) us = 0;
  short_text out;
  // The bound is where rounding would reach 1000 ms, not a full second: 999'499 gives "999 ms",
  // and 999'500 goes on to the next branch and gives "1.0 s".
  if (us < 999'500) return out.digits(rounded(us, 1000)).words(" ms").text();
  // The same idea for tenths: 99'949'999 gives "99.9 s", while 99'950'000 would round to "100.0 s"
  // and is left to the whole seconds below, as "100 s".
  if (us < 99'950'000) {
    const std::int64_t tenths = rounded(us, 100'000);
    // The tenths are split by whole-number division, so 12'340'000 becomes 123 tenths and then
    // "12.3 s", with no floating point.
    return out.digits(tenths / 10).words(".").digits(tenths % 10).words(" s").text();
  }
  return out.digits(rounded(us, 1'000'000)).words(" s").text();
}

std::string seconds_text(std::int64_t us) {
  if (us < 0) us = 0;
  // Rounding comes before the split so that it can carry into the seconds: 999'500 becomes 1000 ms
  // and "1.000", not a fraction of four digits.
  const std::int64_t ms = rounded(us, 1000);
  const std::int64_t fraction = ms % 1000;
  short_text out;
  out.digits(ms / 1000).words(".");
  // digits writes no leading zeros, so they are added here to keep three decimals. 1'005'000 gives
  // a fraction of 5, and "00" before it makes "1.005" rather than "1.5".
  if (fraction < 100) out.words(fraction < 10 ? "00" : "0");
  return out.digits(fraction).text();
}

// A limit that is a whole number of seconds, or of milliseconds below one second, is shown
// exactly. Others take the rounded form: 60'000'000 gives "60 s", where duration_text alone would
// give "60.0 s", and 1'500'000 gives "1.5 s".
std::string limit_text(std::int64_t us) {
  if (us >= 1'000'000 && us % 1'000'000 == 0) return number(us / 1'000'000) + " s";
  if (us < 1'000'000 && us % 1000 == 0) return number(us / 1000) + " ms";
  return duration_text(us);
}

// Only a count of exactly 1 takes the singular, so 0 reads as "0 calls". The caller gives both
// forms, which lets whole phrases be used, as gap_text does.
std::string plural(std::uint64_t count, const char *one, const char *more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

// The range runs from the space to the tilde; 0x7f is the DEL control character. Fixed bounds keep
// the answer independent of the locale.
bool printable_byte(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7f; }

std::string wheel_id_text(signed char id) {
  // The id may be negative as a signed char. Taken as an unsigned byte, -23 is 0xe9 and prints as
  // two hex digits; passed on signed, it would widen to a negative int and print as ffffffe9.
  const auto byte = static_cast<std::uint8_t>(id);
  char text[24];
  if (printable_byte(byte))
    static_cast<void>(std::snprintf(text, sizeof text, "'%c'", byte));
  else
    static_cast<void>(std::snprintf(text, sizeof text, "the byte 0x%02x", byte));
  return text;
}

std::string firmware_text(const wheel_description &description) {
  return "V" + std::to_string(description.firmware_major) + "." +
         std::to_string(description.firmware_minor) + "." +
         std::to_string(description.firmware_revision);
}

std::string status_text(const wheel_status &status) {
  std::string out;
  out.reserve(64);
  // Appends one key and its value. The keys after the first carry their own leading space, which
  // is what separates the fields.
  const auto field = [&out](const char *key, int value) {
    out += key;
    // Room for the longest 32-bit int, "-2147483648", which takes 11 characters. to_chars writes
    // no closing NUL, so the text is appended as a range up to the returned pointer.
    char digits[12];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  field("position=", status.position);
  field(" homed=", status.homed);
  field(" homing=", status.homing);
  field(" moving=", status.moving);
  field(" error=", status.error);
  return out;
}

std::string position_text(std::int32_t at) { return "position " + std::to_string(at); }

// The operation's shape decides how the result is read. For a list or a handle only null or not
// null is told, never an address; for an integer the value itself is shown.
std::string result_text(const trace::call &made) {
  switch (trace::shape(made.op).result) {
    case trace::result_kind::list: return made.null_result ? "null" : "list";
    case trace::result_kind::handle: return made.null_result ? "null" : "wheel";
    case trace::result_kind::int32: return std::to_string(made.value);
  }
  return "";
}

std::string returned_text(const trace::call &made) {
  return std::string(trace::shape(made.op).name) + " returned " + result_text(made);
}

// waiting is the motion the program is polling for, or null when there is none. It matters only
// for a status read; the other operations are described from the call alone.
std::string doing_text(const trace::call &made, const motion *waiting) {
  switch (made.op) {
    case zelm_operation_enumerate_wheels: return "listing the wheels";
    case zelm_operation_wheels_free_enumeration: return "freeing the device list";
    case zelm_operation_open_zelm: return "opening the wheel";
    case zelm_operation_close_zelm: return "closing the wheel";
    case zelm_operation_exit_zelm: return "ending its use of the library";
    case zelm_operation_get_zelm_status:
      // A status read made while a motion is awaited is described as that motion, since that is
      // what the program is really waiting on: "moving to position 3" rather than a plain read.
      if (waiting != nullptr)
        return waiting->homing ? "homing" : "moving to " + position_text(waiting->target);
      return "reading the wheel's status";
    case zelm_operation_get_zelm_description: return "reading the description";
    case zelm_operation_clear_error_zelm: return "clearing the wheel's error";
    case zelm_operation_home_zelm: return "homing";
    case zelm_operation_move_zelm:
      // The target is the second argument of the call, brought back from the wider recorded number
      // to the 32-bit position.
      return "moving to " + position_text(static_cast<std::int32_t>(made.arguments[1].number));
    case zelm_operation_read_wheel_names_zelm: return "reading the wheel names";
    case zelm_operation_read_filter_names_zelm: return "reading the filter names";
    // This enumerator counts the operations and is not one itself. Naming it completes the switch,
    // and it shares the general text below with unknown values.
    case ZELM_OPERATION_COUNT: break;
  }
  return "calling the library";
}

// ---- Checks and motions -------------------------------------------------------------

check_words check_title(check_id id, std::int64_t limit_us) {
  // Made once for the two checks that quote it, homing and moves within the limit; the other
  // titles do not depend on limit_us.
  const std::string limit = limit_text(limit_us);
  switch (id) {
    case check_id::recorder_library:
      return {"The recorder uses the real library",
              "the recorder loads the library ZELM_RECORD_LIBRARY names"};
    case check_id::wheel_found:
      return {"A wheel is found", "enumerate_wheels returns a list of wheels"};
    case check_id::wheel_opens:
      return {"The wheel opens", "open_zelm returns a handle for the first wheel listed"};
    case check_id::status_reads:
      return {"The status reads", "no get_zelm_status returns less than 0"};
    case check_id::error_cleared:
      return {"A reported error is gone once cleared",
              "the first status read after clear_error_zelm shows error 0"};
    case check_id::description_reads:
      return {"The description reads",
              "get_zelm_description returns 0 or more, before homing and after"};
    case check_id::homing_accepted: return {"Homing is accepted", "home_zelm returns 0"};
    case check_id::homing_within_limit:
      return {"Homing ends within the limit",
              "the homing flag clears within " + limit + " of home_zelm"};
    case check_id::homing_leaves_homed:
      return {"Homing leaves the wheel homed", "homed reads non-zero once homing has ended"};
    case check_id::filter_count_kept:
      return {"The filter count stays the same",
              "the filter count read after homing is the one read before"};
    case check_id::moves_accepted:
      return {"Each move is accepted", "every move_zelm returns 0"};
    case check_id::moves_within_limit:
      return {"Each move ends within the limit",
              "the moving flag clears within " + limit + " of move_zelm"};
    case check_id::moves_reach_targets:
      return {"Each move ends at its target",
              "position reads the move's target once moving has ended"};
    case check_id::names_end_in_slots:
      return {"Every name ends within its slot",
              "each of the 9 bytes of a name slot holds a NUL by its last"};
    case check_id::wheel_id_printable:
      return {"The wheel's identifier is a printable character",
              "wheel_id is a printable ASCII character"};
    case check_id::calls_return:
      return {"Every call returns", "each call comes back from the library, none crashes"};
    case check_id::contract_kept:
      return {"No call breaks the library's contract",
              "the program passes the open wheel, live lists and records"};
    case check_id::run_shuts_down:
      return {"The run goes through to its shutdown",
              "the program closes the wheel, ends the library and frees the list"};
    case check_id::trace_whole:
      return {"The trace is whole", "every line of the trace was written to its end"};
  }
  // A value outside the enumeration gives two empty texts instead of running off the end of the
  // function.
  return {"", ""};
}

const char *result_word(check_result result) {
  switch (result) {
    case check_result::passed: return "passed";
    case check_result::warning: return "warning";
    case check_result::failed: return "failed";
    case check_result::does_not_apply: return "does not apply";
    case check_result::not_reached: return "not reached";
  }
  return "";
}

const char *report_result_word(check_result result) {
  // Only failed differs, so a change to any other word in result_word reaches the report as well.
  return result == check_result::failed ? "FAILED" : result_word(result);
}

// Kept apart from result_word because a class attribute is split at spaces: "does not apply" would
// be read as three classes, so the hyphens are needed. Style rules that use these names must
// change with them.
const char *result_class(check_result result) {
  switch (result) {
    case check_result::passed: return "passed";
    case check_result::warning: return "warning";
    case check_result::failed: return "failed";
    case check_result::does_not_apply: return "does-not-apply";
    case check_result::not_reached: return "not-reached";
  }
  return "";
}

// The short form, such as "move to 3". target is read only for a move, since homing has none to
// show.
std::string motion_name(const motion &done) {
  return done.homing ? "homing" : "move to " + std::to_string(done.target);
}

// The form for the middle of a sentence, with its article: "the move to position 3".
std::string motion_phrase(const motion &done) {
  return done.homing ? "homing" : "the move to " + position_text(done.target);
}

// limit_us is used for a motion that ended or was given up; the other endings have a text that
// does not depend on it. The flag named is the one that shows the motion under way.
std::string motion_end_text(const motion &done, std::int64_t limit_us) {
  const std::string flag = done.homing ? "homing" : "moving";
  switch (done.end) {
    case motion_end::ended: {
      std::string out = flag + " flag cleared";
      // A place is added only for a move whose later position is known and differs from its
      // target. Without a known position nothing is said, rather than hinting at a miss.
      if (!done.homing && done.position_after && *done.position_after != done.target)
        out += " at " + position_text(*done.position_after);
      // A motion that takes exactly the limit is within it. A move to 3 that stops at 4 after 61
      // s, with a limit of 60 s, reads "moving flag cleared at position 4, past the 60 s limit".
      if (done.duration_us() > limit_us) out += ", past the " + limit_text(limit_us) + " limit";
      return out;
    }
    case motion_end::gave_up: return "still " + flag + " at the " + limit_text(limit_us) + " limit";
    case motion_end::read_failed: return "a status read failed";
    case motion_end::stopped: return "the run was stopped";
    case motion_end::crashed: return "the library crashed";
    case motion_end::never_returned: return "a call never returned";
    case motion_end::cut_short: return "the trace ends";
    case motion_end::trace_stops: return "the trace stops";
    // The call named follows from the kind of motion, and the number is what that call returned,
    // as in "refused (move_zelm returned 7)".
    case motion_end::refused:
      return std::string("refused (") + (done.homing ? "home_zelm" : "move_zelm") +
             " returned " + std::to_string(done.result) + ")";
  }
  return "";
}

// ---- The verdict and what to do next ---------------------------------------------------

const char *party_words(party who) {
  switch (who) {
    case party::nothing: return "nothing";
    case party::wheel: return "the wheel";
    case party::wheel_or_library: return "the wheel or its library";
    case party::library: return "its library";
    case party::program: return "this program";
    case party::setup: return "the setup";
  }
  return "";
}

// Written to follow words such as "send to", so each text opens with whom it goes to, or with "no
// one" when the owner need not write to anybody.
std::string send_to_text(party who) {
  switch (who) {
    case party::nothing: return "no one: keep it as the record of a good run";
    case party::wheel:
      return "the maker of the wheel or of its library, with this page, if the next step does "
             "not mend it";
    case party::wheel_or_library:
    case party::library:
      return "the maker of the wheel or of its library, with this page: it carries the trace";
    case party::program:
      return "the makers of zelm-exerciser, with this page: it carries the trace";
    case party::setup: return "no one: the fix is on this machine";
  }
  return "";
}

std::string next_step_text(ending_kind kind, party who) {
  // Ends in a colon and a space: each use must add the reason straight after it.
  const std::string send = "send this page to the maker of the wheel or of its library: ";
  switch (kind) {
    case ending_kind::passed:
      return "nothing to do: the wheel and its library did all that the run asks of them";
    case ending_kind::warnings:
      return "the wheel can be used; if the warnings matter to you, " + send +
             "the checks say what to ask about";
    case ending_kind::no_wheel:
      return "check that the wheel is plugged in and powered, its cable, and that its driver "
             "is installed; then run zelm-exerciser again";
    case ending_kind::open_failed:
      return "close any other program that uses the wheel, unplug it and plug it in again, "
             "and run zelm-exerciser again; if it still does not open, " + send +
             "the library would not open the wheel it listed";
    case ending_kind::status_failed:
    case ending_kind::description_failed:
      return send + "the library failed a read that the interface promises";
    case ending_kind::homing_refused:
    case ending_kind::move_refused:
      return send + "the library refused a motion that the interface allows";
    case ending_kind::gave_up:
    case ending_kind::past_limit:
      // The same ending calls for different advice. When the library is at fault, a status read
      // took the time and checking the wheel would not help; otherwise the owner first looks at
      // what could keep the wheel from turning.
      if (who == party::library) return send + "a status read held the program past the limit";
      return "check that the wheel can turn: nothing in its way, its power and its cable; then "
             "run zelm-exerciser again; if it still does not finish, " + send +
             "the wheel did not finish its motion";
    case ending_kind::crashed: return send + "the library crashed inside a call";
    case ending_kind::never_returned: return send + "the library never returned from a call";
    case ending_kind::stopped:
      return "run zelm-exerciser again and let it finish: nothing in the trace points at the "
             "wheel";
    case ending_kind::cut_short:
      return "run zelm-exerciser again and let it finish; if it is ended again, look for what "
             "ends it (a time limit, a watchdog, the machine's power)";
    // These three give an empty text on purpose. Their fix depends on a reason or on how the trace
    // was made, which this function is not given; library_fix_text and trace_fix_text take those.
    case ending_kind::trace_stops:
    case ending_kind::trace_gap:
    case ending_kind::no_library:
      return "";  // the fix, from what the trace says
    case ending_kind::program_contract:
      return "report it to the makers of zelm-exerciser with this page, which names the "
             "program's version: a call that breaks the library's contract is a fault of the "
             "program, not of the wheel";
    case ending_kind::library_contract:
      return who == party::wheel ? send + "the wheel did not clear the error it reported"
                                 : send + "the library broke its contract";
  }
  return "";
}

// Picks the advice by looking for fixed phrases in reason. The phrases must stay word for word as
// the message has them: a reworded message matches none and gets the general advice at the end.
// The first match wins. windows is passed in, so the examples can suit a system other than the one
// this code runs on.
std::string library_fix_text(const std::string &reason, bool windows) {
  const auto says = [&reason](const char *what) {
    return reason.find(what) != std::string::npos;
  };
  const std::string again = ", then record the run again";
  if (says("names no library"))
    return std::string("set ZELM_RECORD_LIBRARY to the wheel's own library, ") +
           (windows ? "set ZELM_RECORD_LIBRARY=%CD%\\ZELM-real.dll"
                    : "ZELM_RECORD_LIBRARY=/opt/wheel/lib/libzelm.so") +
           " for instance" + again;
  if (says("is a name without a folder"))
    return "give ZELM_RECORD_LIBRARY the library's path with its folder (" +
           std::string(windows ? ".\\ZELM-real.dll" : "./libzelm.so") +
           " for one in the working folder)" + again;
  if (says("is not a regular file"))
    return "point ZELM_RECORD_LIBRARY at the library's file itself, not a folder or a "
           "device" + again;
  if (says("leads back into the recorder"))
    return "point ZELM_RECORD_LIBRARY at the wheel's own library, not at the recorder or a "
           "copy of it" + again;
  if (says("has no operation"))
    return "point ZELM_RECORD_LIBRARY at the library that came with the wheel: the one named "
           "lacks an operation of the interface" + again;
  // The general advice, for a reason that holds none of the phrases above, an empty one included.
  return std::string("check that ZELM_RECORD_LIBRARY names the wheel's library as it is "
                     "installed, a ") +
         (windows ? "32-bit Windows DLL" : "build for this system") +
         " with what it needs beside it" + again;
}

// recorded selects which environment variable the advice names as the place to set the trace file.
std::string trace_fix_text(bool recorded) {
  return std::string("make room on the disk that holds the trace, or set ") +
         (recorded ? "ZELM_RECORD_TRACE" : "ZELM_SIM_TRACE") +
         " to a file on a disk with room, then record the run again";
}

std::string gap_text(const gap_tally &gaps) {
  // The phrase fits after a count of lines: 0 gives "none of them calls", 1 gives "1 of them a
  // call" and 3 gives "3 of them calls".
  const std::string of_them = gaps.calls == 0 ? "none of them calls"
                                              : plural(gaps.calls, "of them a call", "of them calls");
  const std::string where = "line " + std::to_string(gaps.first_line);
  const std::string why = outside::echoed(gaps.first_reason);
  const std::string lost = "the writer could not write " + plural(gaps.lines, "line", "lines");
  if (gaps.gaps == 1) return lost + " at " + where + ", " + of_them + " (" + why + ")";
  return lost + " in " + std::to_string(gaps.gaps) + " gaps from " + where + " on, " + of_them +
         " (the first for " + why + ")";
}

}  // namespace zelm_trace
