// The lines of a trace: the call, its result and contents, the time stamp
// and the header, each written and read back side by side; the values they
// hold are text.cpp's.
#include "trace/line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "trace/text.h"

namespace trace {

namespace {

using namespace text;

// ---- Calls ----------------------------------------------------------------------

void put_call(std::string &out, const call &made) {
  const operation_shape &of = shape(made.op);
  out += of.name;
  out += '(';
  for (std::size_t index = 0; index < made.argument_count; ++index) {
    if (index > 0) out += ", ";
    // The text of a serial is held by the call and not by the argument, so it goes along with each
    // one.
    put_argument(out, made.arguments[index], made.serial, made.serial_cut);
  }
  out += ')';
}

zelm_operation operation_named(std::string_view name) {
  // Taken from the shapes once, so the reader knows just the names put_call writes. The views stay
  // valid because the names are string literals.
  static const auto names = [] {
    std::array<std::string_view, ZELM_OPERATION_COUNT> all{};
    for (int index = 0; index < ZELM_OPERATION_COUNT; ++index)
      all[static_cast<std::size_t>(index)] =
          shape(static_cast<zelm_operation>(index)).name;
    return all;
  }();
  for (std::size_t index = 0; index < names.size(); ++index)
    if (names[index] == name) return static_cast<zelm_operation>(index);
  // The count stands for "no such operation"; a caller must test for it before asking for a shape.
  return ZELM_OPERATION_COUNT;
}

std::string takes_text(const operation_shape &of) {
  if (of.argument_count == 0) return "no arguments";
  std::string names;
  for (std::size_t index = 0; index < of.argument_count; ++index)
    names += (index > 0 ? ", " : "") + of.argument_names[index];
  // For two arguments named a and b this gives "2 arguments (a, b)".
  return std::to_string(of.argument_count) +
         (of.argument_count == 1 ? " argument (" : " arguments (") + names + ")";
}

// The operation and its arguments, up to and with the closing parenthesis.
// The last calls read, by the text that names them: a trace repeats a few
// calls (a status read, its note) millions of times, and each is parsed once.
struct known_call {
  std::string text;  // "get_zelm_status(wheel)"
  call parsed;
};
constexpr std::size_t calls_kept = 4;
// Each thread keeps its own calls, so they need no lock.
thread_local std::array<known_call, calls_kept> known_calls;
// The slot to overwrite next. The slots are filled in turn, so a fifth new call replaces the
// first, however often that one was used.
thread_local std::size_t next_known = 0;

bool take_known_call(cursor &at, call &into) {
  const std::string_view rest = at.rest();
  for (const known_call &known : known_calls) {
    const std::size_t size = known.text.size();
    // An empty slot matches nothing. The closing parenthesis is a cheap test before the bytes are
    // compared, and the call must be followed by what may follow one: the end of the line, the
    // space of " = ", or the colon after a crashed call.
    if (size == 0 || rest.size() < size || rest[size - 1] != ')' ||
        (rest.size() > size && rest[size] != ' ' && rest[size] != ':'))
      continue;
    if (std::memcmp(rest.data(), known.text.data(), size) != 0) continue;
    into.op = known.parsed.op;
    into.argument_count = known.parsed.argument_count;
    into.arguments = known.parsed.arguments;
    // The kept calls have no serial, but `into` may still hold the one of an earlier line. The
    // result and the contents are left alone here: take_whole_call sets them next.
    into.serial.clear();
    into.serial_cut = false;
    into.devices.clear();
    into.devices_cut = false;
    at.skip(size);
    return true;
  }
  return false;
}

void take_new_call(cursor &at, call &into);

void take_call(cursor &at, call &into) {
  if (take_known_call(at, into)) return;
  const std::size_t from = at.at();
  take_new_call(at, into);
  // A serial is kept out: a call that names one is seldom repeated.
  if (into.op == zelm_operation_open_zelm) return;
  // Reached only by a call that was parsed without an error, so a bad text is never kept. The text
  // runs from the operation's name to the closing parenthesis, which take_known_call relies on.
  known_call &kept = known_calls[next_known];
  next_known = (next_known + 1) % calls_kept;
  kept.text.assign(at.slice(from, at.at()));
  kept.parsed.op = into.op;
  kept.parsed.argument_count = into.argument_count;
  kept.parsed.arguments = into.arguments;
}

// The texts of a call's arguments, split at ", " outside quotes, from
// `at` to the closing parenthesis, which is where `at` is left.
struct argument_texts {
  // Where each argument begins and ends, as positions in the whole line.
  std::array<std::pair<std::size_t, std::size_t>, 4> parts{};
  std::size_t count = 0;  // may pass the parts kept: the line shows more
};

// Past the quoted text or letter at `index`.
std::size_t past_quoted(const cursor &at, std::string_view line, std::size_t index) {
  if (line[index] == '\'') {
    // The byte between the quotes is not looked at, so ')' or ',' in quotes is stepped over as a
    // letter and neither ends nor splits the arguments.
    if (index + 2 >= line.size() || line[index + 2] != '\'')
      at.fail_at(index, "a letter is one character in single quotes");
    return index + 3;
  }
  const std::size_t end = quoted_end(line, line[index] == 'L' ? index + 1 : index);
  if (end == std::string_view::npos) at.fail_at(index, "unterminated quoted text");
  return end;
}

argument_texts split_arguments(cursor &at) {
  argument_texts out;
  const std::size_t opened = at.at();
  // The line from its very start, so that an index into it is also a position that fail_at and
  // move_to take.
  const std::string_view line = at.slice(0, at.at() + at.rest().size());
  std::size_t start = opened;
  std::size_t index = opened;
  for (;;) {
    if (index >= line.size()) at.fail_at(opened, "expected ')'");
    const char byte = line[index];
    if (byte == '"' || byte == '\'' ||
        (byte == 'L' && index + 1 < line.size() && line[index + 1] == '"')) {
      index = past_quoted(at, line, index);
      continue;
    }
    const bool ends = byte == ')';
    // A comma without a space after it does not split: it stays part of the argument.
    if (!ends && !(byte == ',' && index + 1 < line.size() && line[index + 1] == ' ')) {
      ++index;
      continue;
    }
    // With "f(a, b)" the scan starts at 2; the comma at 3 gives {2, 3}, the next argument starts
    // at 5, and the parenthesis at 6 gives {5, 6}.
    if (out.count < out.parts.size()) out.parts[out.count] = {start, index};
    ++out.count;
    if (ends) break;
    index += 2;
    start = index;
  }
  // "()" reads as one empty argument, which means none.
  if (out.count == 1 && out.parts[0].first == out.parts[0].second) out.count = 0;
  at.move_to(index);
  return out;
}

void take_new_call(cursor &at, call &into) {
  const std::string_view rest = at.rest();
  std::size_t open = 0;
  while (open < rest.size() && rest[open] != '(') ++open;
  // Without any parenthesis the text is no call, whatever word it begins with.
  const zelm_operation op = open == rest.size()
                                ? ZELM_OPERATION_COUNT
                                : operation_named(rest.substr(0, open));
  if (op == ZELM_OPERATION_COUNT)
    at.fail("not a call of the wheel library or a pause");
  into.op = op;
  // The line is read into a call that held the one before: what this one
  // does not fill must not linger.
  into.serial.clear();
  into.serial_cut = false;
  into.devices.clear();
  into.devices_cut = false;
  const operation_shape &of = shape(op);
  at.skip(open + 1);
  const std::size_t arguments_at = at.at();
  const argument_texts texts = split_arguments(at);
  // This has to come before the loop below: it bounds the count by the shape's, and so by the
  // places in into.arguments and the parts that were kept.
  if (texts.count != of.argument_count)
    at.fail_at(arguments_at, std::string(of.name) + " takes " + takes_text(of) +
                                 ", the line shows " + std::to_string(texts.count));
  into.argument_count = texts.count;
  const std::string_view line = at.slice(0, at.at() + at.rest().size());
  for (std::size_t index = 0; index < texts.count; ++index) {
    argument &given = into.arguments[index];
    // Clears what the line before left in this place, since parse_argument is given only the kind
    // to go by.
    given = argument{};
    given.kind = of.arguments[index];
    const auto [begin, end] = texts.parts[index];
    parse_argument(at, begin, line.substr(begin, end - begin), given, into.serial,
                   into.serial_cut, named{of.name, of.argument_names[index].c_str()});
  }
  // split_arguments stopped on the closing parenthesis; this steps past it, so that take_call can
  // slice the call's whole text.
  at.skip(1);
}

void put_result(std::string &out, const call &made) {
  switch (shape(made.op).result) {
    case result_kind::list: out += made.null_result ? "null" : "list"; return;
    case result_kind::handle: out += made.null_result ? "null" : "wheel"; return;
    case result_kind::int32: put_int(out, made.value); return;
  }
}

// Reads the words put_result writes. The operation must be known already, as its shape decides
// whether a word or a number is due. The result runs to the next space or the end of the line.
void take_result(cursor &at, call &into) {
  const std::size_t from = at.at();
  const std::string_view rest = at.rest();
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ') ++end;
  const std::string_view text = rest.substr(0, end);
  // Both are reset, as a result sets only one of them and take_contents looks at them afterwards.
  into.value = 0;
  into.null_result = false;
  switch (shape(into.op).result) {
    case result_kind::list:
    case result_kind::handle: {
      const char *some = shape(into.op).result == result_kind::list ? "list" : "wheel";
      if (text == "null")
        into.null_result = true;
      else if (text != some)
        at.fail_at(from, std::string("the result: not ") + some + " or null: " +
                             shown(text));
      break;
    }
    case result_kind::int32:
      into.value = static_cast<std::int32_t>(
          parse_int(at, from, text, int32, named{"the result"}));
      break;
  }
  at.skip(end);
}

void put_contents(std::string &out, const call &made) {
  switch (shape(made.op).contents) {
    case contents_kind::none: return;
    case contents_kind::device_list: put_devices(out, made); return;
    case contents_kind::status: put_status(out, made.status); return;
    case contents_kind::description:
      put_description(out, made.description);
      return;
    case contents_kind::wheel_names:
    case contents_kind::filter_names:
      put_slots(out, made.slots, slot_count(shape(made.op).contents));
      return;
  }
}

// Runs after take_result: whether contents may stand on the line depends on the result just read.
// The refusals mirror show_devices and show_record, which give no list for a null head and no
// record for a negative result.
void take_contents(cursor &at, call &into) {
  const operation_shape &of = shape(into.op);
  switch (of.contents) {
    case contents_kind::none:
      // Relies on fail() not returning; otherwise control would run on into the device list.
      at.fail(std::string(of.name) + " fills nothing, yet the line shows contents");
    case contents_kind::device_list:
      if (into.null_result)
        at.fail("enumerate_wheels returned null, yet the line shows a device list");
      take_devices(at, into);
      return;
    case contents_kind::status:
    case contents_kind::description:
      if (into.value < 0)
        at.fail(std::string(of.name) + " failed, yet the line shows its record");
      if (of.contents == contents_kind::status)
        take_status(at, into.status);
      else
        take_description(at, into.description);
      return;
    case contents_kind::wheel_names:
    case contents_kind::filter_names: {
      const std::size_t count = slot_count(of.contents);
      for (std::size_t slot = 0; slot < count; ++slot) {
        // No space before a slot means the line has ended early or goes on with something else;
        // `slot` is then the number of slots read so far.
        if (slot > 0 && !at.take_if(" ")) {
          at.fail(std::string(of.name) + " fills " + std::to_string(count) +
                  " name slots, the line shows " + std::to_string(slot));
        }
        if (!at.peek("\"")) at.fail_here("expected a quoted name slot");
        take_slot(at, into.slots[slot]);
      }
      // One slot too many gets a message of its own here, before take_whole_call would call it
      // unexpected text.
      if (at.peek(" \""))
        at.fail(std::string(of.name) + " fills " + std::to_string(count) +
                " name slots, the line shows more");
      return;
    }
  }
}

// ---- Time stamps ----------------------------------------------------------------

constexpr std::int64_t micros_per_second = 1000000;
// Seconds of up to 13 digits, and within 64 bits of microseconds.
constexpr std::size_t longest_seconds = 13;

// Writes 1234567 as "1.234567" and 5 as "0.000005". The value must not be negative, as the
// remainder's digits would then fall below '0'.
void put_stamp(std::string &out, std::int64_t micros) {
  put_int(out, micros / micros_per_second);
  out += '.';
  char digits[8];
  std::int64_t fraction = micros % micros_per_second;
  // Filled from the last digit back, so that leading zeros of the fraction are kept.
  for (int index = 5; index >= 0; --index) {
    digits[index] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out.append(digits, 6);
}

// Where a word's first byte is its lowest, eight digits are read as one
// word, eight bytes at a time; elsewhere a digit at a time.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZELM_WORDS_AT_ONCE 1
// Multiplying a byte value by this puts it in all eight bytes.
constexpr std::uint64_t each_byte = 0x0101010101010101ULL;

std::uint64_t word_at(const char *bytes) {
  std::uint64_t word = 0;
  // Copied, since the bytes in the line need not be aligned for a 64-bit read.
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// For a word of bytes less '0' (by exclusive or), the high half of each
// byte set for a byte that is not a digit. Past the first such byte the
// bytes may read wrong (a carry): only the first is looked at.
std::uint64_t not_digits(std::uint64_t digits) {
  // Adding 6 leaves 9 at 0x0F but takes 0x0A to 0x10, into the high half. The word itself is kept
  // in as well for bytes such as 0xFA, whose sum wraps round to 0 and would pass for a digit.
  return (digits | (digits + 6 * each_byte)) & (0xF0 * each_byte);
}

// The number of the eight digits' values in `digits`, the first the
// most significant.
std::uint64_t eight_digits(std::uint64_t digits) {
  // Each byte becomes ten times its digit plus the next one, at most 99, so nothing carries. For
  // "12345678" the bytes 0, 2, 4 and 6 then hold 12, 34, 56 and 78.
  digits = digits * 10 + (digits >> 8U);
  // The upper 32 bits of the two products add up the pairs by their weight: 12 * 1000000 + 56 *
  // 100 from the first, 34 * 10000 + 78 from the second, together 12345678. The lower 32 bits hold
  // only small products, which do not carry into them.
  digits = (((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32U))) +
            (((digits >> 16U) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32U)))) >>
           32U;
  return digits & 0xFFFFFFFFULL;
}
#endif

std::int64_t take_stamp(cursor &at) {
  const std::string_view text = at.rest();
  const auto none = [&] {
    at.fail("no time stamp (seconds with six decimals, then a space)");
  };
  const auto digit_at = [&text](std::size_t index) {
    // Unsigned, so a byte below '0' wraps to a large number and the one test against 9 refuses
    // bytes on both sides of the digits.
    return static_cast<unsigned>(static_cast<unsigned char>(text[index])) - unsigned{'0'};
  };
  // The seconds: digits up to the point, no leading zero but for 0 itself.
  // Fewer than eight are read at once, and the digit by digit reading
  // then stops where they do; eight or more it reads from the start.
  std::size_t point = 0;
  std::uint64_t seconds = 0;
#ifdef ZELM_WORDS_AT_ONCE
  if (text.size() >= 8) {
    const std::uint64_t digits = word_at(text.data()) ^ ('0' * each_byte);
    const std::uint64_t ends = not_digits(digits);
    if (ends != 0) {
      // The lowest bit set belongs to the first byte that is not a digit, so its byte index is the
      // number of digits before it.
      point = static_cast<std::size_t>(__builtin_ctzll(ends)) / 8;
      // Moves the digits to the last places with zeros before them: for "12.34567" the shift is by
      // six bytes and the word reads 00000012. With no digits the shift would be by all 64 bits,
      // which the language leaves undefined.
      if (point > 0) seconds = eight_digits(digits << (8 * (8 - point)));
    }
  }
#endif
  // One digit more than is allowed is let through, so that a number too long shows as point >
  // longest_seconds.
  const std::size_t most = std::min(text.size(), longest_seconds + 1);
  while (point < most && digit_at(point) <= 9) seconds = seconds * 10 + digit_at(point++);
  // The order matters: the size is tested before the bytes at the point and after the decimals are
  // read, and an empty text stops at point == 0. The 8 are the point, six decimals and the space.
  if (point == 0 || point > longest_seconds || (text[0] == '0' && point > 1) ||
      text.size() < point + 8 || text[point] != '.' || text[point + 7] != ' ')
    none();
  // The six decimals.
#ifdef ZELM_WORDS_AT_ONCE
  const std::uint64_t digits = word_at(text.data() + point) ^ ('0' * each_byte);
  // The word holds the point, the six decimals and the space; the mask leaves the first and last
  // byte out. The point before the decimals gives no carry, so they are judged rightly.
  if ((not_digits(digits) & 0x00FFFFFFFFFFFF00ULL) != 0) none();
  // The shift drops the space and the mask clears the point, which leaves two zeros before the
  // decimals: ".250000 " is read as 00250000.
  const std::uint64_t fraction = eight_digits((digits << 8U) & 0xFFFFFFFFFFFF0000ULL);
#else
  std::uint64_t fraction = 0;
  for (std::size_t index = point + 1; index < point + 7; ++index) {
    if (digit_at(index) > 9) none();
    fraction = fraction * 10 + digit_at(index);
  }
#endif
  // Thirteen digits of seconds give less than 10^19 microseconds, which fits 64 bits unsigned, so
  // the sum cannot wrap before it is held against the signed limit.
  const std::uint64_t micros = seconds * 1000000 + fraction;
  if (micros > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    at.fail("the time stamp " + std::string(text.substr(0, point + 7)) +
            " is out of range");
  at.skip(point + 8);
  return static_cast<std::int64_t>(micros);
}
#undef ZELM_WORDS_AT_ONCE

// ---- The header -------------------------------------------------------------------

// A token of the header: printable ASCII without spaces or quotes.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char byte) {
           return is_printable(static_cast<unsigned char>(byte)) && byte != ' ' &&
                  byte != '"';
         });
}

void take_key(cursor &at, const char *key) {
  // Kept so that an error points at the start of the key, even when the key was there and only the
  // "=" is missing.
  const std::size_t from = at.at();
  if (!at.take_if(key) || !at.take_if("="))
    at.fail_at(from, std::string("the run's header: expected ") + key + "=");
}

std::string take_token(cursor &at, const char *key) {
  take_key(at, key);
  const std::size_t from = at.at();
  const std::string_view text = at.until(' ');
  if (!is_token(text))
    at.fail_at(from, std::string("the run's header: ") + key + ": not a word: " +
                         shown(text));
  return std::string(text);
}

void take_text(cursor &at, const char *key, std::string &into) {
  take_key(at, key);
  into.clear();
  take_bytes(at, into, key);
}

// Takes the fields in the one order header_line writes them; none may be left out. The platform,
// program, library and its version are read as quoted bytes, the other words as tokens that end at
// a space.
void take_header(cursor &at, run_header &into) {
  into = run_header{};
  take_key(at, "format");
  const std::size_t format_at = at.at();
  const std::string_view format = at.until(' ');
  into.format = static_cast<int>(
      parse_int(at, format_at, format, {1, 1000000}, named{"the run's format"}));
  // Tested before the other fields are read, so that a trace of another format is refused for its
  // format and not for a field that differs.
  if (into.format != format_version)
    at.fail_at(format_at, "a trace of format " + std::to_string(into.format) +
                              ", which this reader does not know (it reads "
                              "format " +
                              std::to_string(format_version) + ")");
  at.take(" ");
  into.writer = take_token(at, "writer");
  at.take(" ");
  into.version = take_token(at, "version");
  at.take(" ");
  take_key(at, "pid");
  const std::size_t pid_at = at.at();
  const std::string_view pid = at.until(' ');
  into.pid = parse_int(at, pid_at, pid,
                       {0, std::numeric_limits<std::int64_t>::max()},
                       named{"the pid"});
  at.take(" ");
  into.date = take_token(at, "date");
  at.take(" ");
  take_text(at, "platform", into.platform);
  at.take(" ");
  take_text(at, "program", into.program);
  at.take(" ");
  take_text(at, "library", into.library);
  at.take(" ");
  take_text(at, "library_version", into.library_version);
  at.take(" ");
  const std::string shared = take_token(at, "shared");
  if (shared != "yes" && shared != "no")
    at.fail_at(at.at() - shared.size(), "the run's header: shared: not yes or no");
  into.shared = shared == "yes";
  if (!at.done()) at.fail_here("unexpected text after the run's header");
}

// "lines=N calls=C from=<stamp> reason=\"...\"", after "gap: ".
void take_gap(cursor &at, line &into) {
  gap_facts &gap = into.gap;
  const auto count = [&](const char *key, std::int64_t lowest) {
    const std::size_t from = at.at();
    if (!at.take_if(key) || !at.take_if("="))
      at.fail_at(from, std::string("the gap: expected ") + key + "=");
    const std::size_t number_at = at.at();
    return static_cast<std::uint64_t>(
        parse_int(at, number_at, at.until(' '),
                  {lowest, std::numeric_limits<std::int64_t>::max()},
                  named{"the gap", key}));
  };
  // A gap has lost at least one line, but perhaps no call among them.
  gap.lines = count("lines", 1);
  at.take(" ");
  const std::size_t calls_at = at.at();
  gap.calls = count("calls", 0);
  if (gap.calls > gap.lines)
    at.fail_at(calls_at, "the gap: more calls than lines");
  at.take(" ");
  const std::size_t from_at = at.at();
  if (!at.take_if("from=")) at.fail_here("the gap: expected from=");
  // take_stamp takes the space after the stamp too, so "reason=" follows directly.
  gap.from_micros = take_stamp(at);
  // Needs into.micros, which parse_after_stamp sets before it comes here.
  if (gap.from_micros > into.micros)
    at.fail_at(from_at, "the gap: its first line lost is later than the gap");
  if (!at.take_if("reason=")) at.fail_here("the gap: expected reason=");
  into.text.clear();
  take_bytes(at, into.text, "the reason");
  if (!at.done()) at.fail_here("unexpected text after the reason");
}

// "child <pid>: " before a line a forked process wrote: its pid, else 0.
std::int64_t take_child(cursor &at) {
  // The single character is tried first, as this runs for every line and few begin with it.
  if (!at.peek_char('c') || !at.take_if("child ")) return 0;
  const std::size_t from = at.at();
  // The least pid taken is 1, so a 0 returned can only mean that no child wrote the line.
  const std::int64_t pid = parse_int(at, from, at.until(':'),
                                     {1, std::numeric_limits<std::int64_t>::max()},
                                     named{"the child's process id"});
  at.take(": ");
  if (at.peek("run: ") || at.peek("child "))
    at.fail_here("a child's line is a call, a note or a gap, not a header or another "
                 "child's line");
  return pid;
}

// A call's line after its time stamp: the call, its result, what it
// filled and any mark.
void take_whole_call(cursor &at, call &made) {
  // The order is that of append_call_line, and each step needs the one before: the result is read
  // by the operation's shape, the contents by the result.
  take_call(at, made);
  at.take(" = ");
  take_result(at, made);
  // Both parts are optional on the line, and `made` may still hold those of an earlier one.
  made.has_contents = false;
  made.fault.clear();
  // Apart from a device list, contents may be missing without an error: show_outcome shows no
  // record for a call that was not carried out.
  if (at.take_if(" -> ")) {
    take_contents(at, made);
    made.has_contents = true;
  } else if (shape(made.op).contents == contents_kind::device_list &&
             !made.null_result) {
    at.fail("enumerate_wheels returned list, yet the line shows no device list");
  }
  if (at.take_if(" !! ")) {
    // The reason is the last thing on the line and is taken as it stands, to the end. An empty one
    // is refused because append_call_line writes no mark for an empty fault.
    const std::string_view reason = at.rest();
    if (reason.empty()) at.fail_here("a contract mark without its reason");
    made.fault.assign(reason);
  } else if (!at.done()) {
    at.fail_here("unexpected text after the result");
  }
}

}  // namespace

// ---- The writers ------------------------------------------------------------------

std::string call_text(const call &made) {
  std::string out;
  out.reserve(48);
  put_call(out, made);
  return out;
}

void append_call_text(std::string &out, const call &made) { put_call(out, made); }

void append_call_line(std::string &out, const call &made) {
  put_call(out, made);
  out += " = ";
  put_result(out, made);
  if (made.has_contents) {
    out += " -> ";
    put_contents(out, made);
  }
  if (!made.fault.empty()) {
    out += " !! ";
    out += made.fault;
  }
}

std::string call_line(const call &made) {
  std::string out;
  out.reserve(made.has_contents ? 160 : 48);
  append_call_line(out, made);
  return out;
}

std::string calling_line(const call &made) {
  std::string out = "calling: ";
  put_call(out, made);
  return out;
}

std::string crash_line(std::string_view call_text, std::string_view what) {
  std::string out = "crash: ";
  // Must be a call as call_text writes it, since parse_after_stamp reads it back with take_call.
  out += call_text;
  out += ": ";
  out += what;
  return out;
}

// Shared by header_line and begins_with_header, so that what is written and what is recognized
// stay the same.
constexpr std::string_view header_start = "run: format=";

std::string header_line(const run_header &header) {
  std::string out(header_start);
  put_int(out, header.format);
  out += " writer=" + header.writer + " version=" + header.version + " pid=";
  put_int(out, header.pid);
  out += " date=" + header.date + " platform=";
  put_bytes(out, header.platform);
  out += " program=";
  put_bytes(out, header.program);
  out += " library=";
  put_bytes(out, header.library);
  out += " library_version=";
  put_bytes(out, header.library_version);
  out += header.shared ? " shared=yes" : " shared=no";
  return out;
}

std::string no_library_line(std::string_view reason) {
  std::string out = "no library: ";
  put_bytes(out, reason);
  return out;
}

std::string pause_line(std::uint32_t milliseconds) {
  std::string out = "Sleep(";
  put_int(out, milliseconds);
  out += ')';
  return out;
}

std::string gap_line(const gap_facts &gap, std::string_view reason) {
  std::string out = "gap: lines=";
  put_int(out, static_cast<std::int64_t>(gap.lines));
  out += " calls=";
  put_int(out, static_cast<std::int64_t>(gap.calls));
  out += " from=";
  put_stamp(out, gap.from_micros);
  out += " reason=";
  put_bytes(out, reason);
  return out;
}

std::string child_prefix(std::int64_t pid) {
  // Belongs between the time stamp and the rest of the line, where take_child looks for it.
  std::string out = "child ";
  put_int(out, pid);
  out += ": ";
  return out;
}

std::string stamp_text(std::int64_t micros) {
  std::string out;
  put_stamp(out, micros);
  return out;
}

void append_stamp(std::string &out, std::int64_t micros) { put_stamp(out, micros); }

std::string shown(std::string_view text, std::size_t longest) {
  std::string out;
  const bool cut = text.size() > longest;
  // Leaves room for the dots: with `longest` 10, a text of 12 bytes shows its first 7 and "...".
  // The limit counts bytes of the text; an escaped byte takes four characters in the output.
  if (cut) text = text.substr(0, longest > 3 ? longest - 3 : 0);
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (is_printable(code)) {
      out += byte;
    } else {
      out += "\\x";
      put_hex(out, code, 2);
    }
  }
  if (cut) out += "...";
  return out;
}

trace_error::trace_error(std::uint64_t number, const std::string &reason)
    : std::runtime_error("line " + std::to_string(number) + ": " + reason),
      number_(number),
      reason_(reason) {}

// ---- The reader --------------------------------------------------------------------

std::int64_t parse_stamp(std::string_view text, std::uint64_t number,
                         std::size_t &after) {
  cursor at(text, number);
  const std::int64_t micros = take_stamp(at);
  // The position just past the stamp's space, which parse_after_stamp takes as its start.
  after = at.at();
  return micros;
}

bool begins_with_header(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  // A text shorter than the mark is compared as it is and cannot match.
  if (text.substr(0, byte_order_mark.size()) == byte_order_mark)
    text.remove_prefix(byte_order_mark.size());
  std::size_t after = 0;
  try {
    // Only the first line is given, or the whole text if it has no line end. The line number
    // serves an error that is dropped here.
    parse_stamp(text.substr(0, text.find('\n')), 1, after);
  } catch (const trace_error &) {
    return false;
  }
  // The format's number is not looked at, so a trace of an unknown format counts as having a
  // header, and take_header then says why it is refused.
  return text.substr(after, header_start.size()) == header_start;
}

void parse_line(std::string_view text, std::uint64_t number, line &into) {
  cursor at(text, number);
  const std::int64_t micros = take_stamp(at);
  parse_after_stamp(text, at.at(), micros, number, into);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as parse_stamp gives them
void parse_after_stamp(std::string_view text, std::size_t after, std::int64_t micros,
                       std::uint64_t number, line &into) {
  // The cursor covers the whole line, stamp included, so that positions in errors count from the
  // line's start.
  cursor at(text, number);
  at.move_to(after);
  into.number = number;
  into.micros = micros;
  // The prefix is taken off first, so that the tests below see the line as the process itself
  // would have written it.
  into.process = take_child(at);

  // Lines that are not calls begin with a letter no call begins with, or
  // with a word and a colon.
  const char first = at.done() ? '\0' : at.current();
  // Only a quick way out for most calls. The letter g is tried with its whole word, because
  // get_zelm_status and others begin with it too.
  const bool maybe_note = first == 'r' || first == 'n' || first == 'S' || first == 'c' ||
                          (first == 'g' && at.peek("gap: "));
  if (!maybe_note) {
    into.kind = line_kind::call;
    take_whole_call(at, into.call);
    return;
  }
  if (at.take_if("run: ")) {
    into.kind = line_kind::header;
    take_header(at, into.header);
    return;
  }
  if (at.take_if("no library: ")) {
    into.kind = line_kind::no_library;
    into.text.clear();
    take_bytes(at, into.text, "the reason");
    if (!at.done()) at.fail_here("unexpected text after the reason");
    return;
  }
  if (at.take_if("gap: ")) {
    into.kind = line_kind::gap;
    take_gap(at, into);
    return;
  }
  if (at.take_if("Sleep(")) {
    into.kind = line_kind::pause;
    const std::size_t from = at.at();
    const std::string_view milliseconds = at.until(')');
    into.pause_ms = static_cast<std::uint32_t>(parse_int(
        at, from, milliseconds, {0, std::numeric_limits<std::uint32_t>::max()},
        named{"the pause"}));
    // The 6 are the characters of "Sleep(", so the error points at the start of the pause.
    if (!at.take_if(")") || !at.done())
      at.fail_at(from - 6, "a pause is Sleep(milliseconds) alone");
    return;
  }
  call &made = into.call;
  if (at.take_if("calling: ")) {
    into.kind = line_kind::calling;
    take_call(at, made);
    if (!at.done()) at.fail_here("unexpected text after the call");
    return;
  }
  if (at.take_if("crash: ")) {
    into.kind = line_kind::crash;
    take_call(at, made);
    at.take(": ");
    const std::string_view what = at.rest();
    // Tested apart from the loop below, which an empty text would pass.
    if (what.empty() || !is_printable(static_cast<unsigned char>(what[0])))
      at.fail_here("a crash without what ended it");
    for (const char byte : what)
      if (!is_printable(static_cast<unsigned char>(byte)))
        at.fail_here("a bad byte in what ended the call");
    into.text.assign(what);
    return;
  }

  // Calls such as close_zelm or read_wheel_names_zelm share a first letter with the notes; having
  // matched none of them, they are read here. A line that is neither fails in take_new_call.
  into.kind = line_kind::call;
  take_whole_call(at, made);
}

}  // namespace trace

