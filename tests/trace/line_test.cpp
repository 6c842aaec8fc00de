// Every value a trace line can hold, written by the writers' code and read
// back equal; and what is not a trace line, refused with its line, column
// and reason.
#include "trace/line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "trace/reader.h"

namespace {

using namespace trace;

// Microseconds, the unit line.micros holds. The fraction's six digits are not round, so a wrong
// scale or a dropped digit would show when round_trip compares the stamp read back with this one.
constexpr std::int64_t stamp = 84213402117;  // 84213.402117

// The line as the trace file writes it, read back.
line round_trip(const std::string &text_after_stamp) {
  // The 7 is only a line number to hand in and find again. A text that parse_line refuses throws
  // trace_error from here, which fails the calling test. The checks are EXPECT and not ASSERT
  // because GoogleTest's fatal assertions return without a value, and this function returns the
  // line.
  line read;
  parse_line(stamp_text(stamp) + " " + text_after_stamp, 7, read);
  EXPECT_EQ(read.micros, stamp);
  EXPECT_EQ(read.number, 7U);
  return read;
}

// Takes the number and kinds of the arguments from shape(op), so a test sets only the values it
// cares about. The kinds have to be right, as expect_same_call picks what to compare by them.
call of(zelm_operation op) {
  call made;
  made.op = op;
  made.argument_count = shape(op).argument_count;
  for (std::size_t index = 0; index < made.argument_count; ++index)
    made.arguments[index].kind = shape(op).arguments[index];
  return made;
}

// Fits only an operation whose first argument is the wheel handle. enumerate_wheels has no
// arguments and open_zelm begins with a type word, so those calls are built with of().
call wheel_call(zelm_operation op) {
  call made = of(op);
  made.arguments[0].handle = handle_name::wheel;
  return made;
}

bool same_bytes(const void *one, const void *other, std::size_t size) {
  return std::memcmp(one, other, size) == 0;
}

void expect_same_call(const call &written, const call &read) {
  // Fatal, since the loop below indexes both calls by the written one's count. It ends only this
  // function: the caller goes on with its own checks.
  ASSERT_EQ(read.op, written.op);
  ASSERT_EQ(read.argument_count, written.argument_count);
  for (std::size_t index = 0; index < written.argument_count; ++index) {
    const argument &was = written.arguments[index];
    const argument &back = read.arguments[index];
    EXPECT_EQ(back.kind, was.kind);
    // Only the member the kind selects is compared. every_argument_and_result_round_trips needs
    // this: it fills handle, list and number of each argument, and for an int32 argument only the
    // number counts.
    switch (was.kind) {
      case argument_kind::handle: EXPECT_EQ(back.handle, was.handle); break;
      case argument_kind::list: EXPECT_EQ(back.list, was.list); break;
      case argument_kind::serial:
        EXPECT_EQ(back.serial, was.serial);
        // The text is held by the call and not by the argument, and counts only where the argument
        // is shown as text; for null or unread there is none to compare.
        if (was.serial == serial_shown::text) {
          EXPECT_EQ(read.serial, written.serial);
          EXPECT_EQ(read.serial_cut, written.serial_cut);
        }
        break;
      case argument_kind::type_word:
      case argument_kind::int32:
      case argument_kind::letter: EXPECT_EQ(back.number, was.number); break;
    }
  }
}

// A call line written and read back: every part equal.
void expect_round_trip(const call &written) {
  // Puts the written line into the message of each failure below. The callers run this in loops,
  // so the place in the source alone would not tell which value failed.
  SCOPED_TRACE(call_line(written));
  const line read = round_trip(call_line(written));
  ASSERT_EQ(read.kind, line_kind::call);
  const call &back = read.call;
  expect_same_call(written, back);
  EXPECT_EQ(back.value, written.value);
  EXPECT_EQ(back.null_result, written.null_result);
  EXPECT_EQ(back.has_contents, written.has_contents);
  EXPECT_EQ(back.fault, written.fault);
  if (!written.has_contents) return;
  // The operation decides which member of the call was filled, so only that one is compared, and a
  // new kind of contents needs its own case here.
  switch (shape(written.op).contents) {
    case contents_kind::status:
      EXPECT_TRUE(same_bytes(&back.status, &written.status, sizeof(wheel_status)));
      break;
    case contents_kind::description:
      EXPECT_TRUE(same_bytes(&back.description, &written.description,
                             sizeof(wheel_description)));
      break;
    case contents_kind::wheel_names:
    case contents_kind::filter_names:
      for (std::size_t slot = 0; slot < slot_count(shape(written.op).contents); ++slot)
        EXPECT_EQ(back.slots[slot], written.slots[slot]) << "slot " << slot;
      break;
    case contents_kind::device_list:
      // Fatal, because the loop indexes the list read back by the length of the written one and
      // would run past the end of a shorter list.
      ASSERT_EQ(back.devices.size(), written.devices.size());
      EXPECT_EQ(back.devices_cut, written.devices_cut);
      for (std::size_t at = 0; at < written.devices.size(); ++at) {
        EXPECT_EQ(back.devices[at].type_id_1, written.devices[at].type_id_1);
        EXPECT_EQ(back.devices[at].type_id_2, written.devices[at].type_id_2);
        EXPECT_EQ(back.devices[at].null_serial, written.devices[at].null_serial);
        EXPECT_EQ(back.devices[at].serial, written.devices[at].serial);
        EXPECT_EQ(back.devices[at].serial_cut, written.devices[at].serial_cut);
      }
      break;
    case contents_kind::none: break;
  }
}

// Serials a library may hand over: quotes, backslashes, spaces, control and
// non-ASCII characters, the highest code point, a lone surrogate (a wheel's
// firmware is not bound to give well-formed UTF-16).
const std::vector<serial_text> &serials() {
  // Built on the first call and shared from then on, so the reference stays valid. The lone
  // surrogates are given as numbers because a universal character name may not stand for one. Some
  // entries hold the line's own marks, -> and !!, and the last is a backslash followed by u0041,
  // six characters that must not come back as the letter A.
  static const std::vector<serial_text> all = {
    U"ZW-2408-0117", U"", U" ", U"  two  spaces  ", U"\"", U"\\", U"\\\"\\",
    U"a\"b\\c", U"A -> \"B\" !! C", U"(x), y) = 0", U"'", U"\x01\x1f\x7f",
    U"\u00e9\u20ac\u200e", U"\U0001F600", U"\U0010FFFF",
    serial_text(1, char32_t{0xD800}), serial_text(1, char32_t{0xDFFF}),
    U"L\"not\" a serial", U"\\u0041",
  };
  return all;
}

TEST(trace_line, every_status_and_description_value_round_trips) {
  // The limits and the values around zero. With the 7 bytes below they make 35 pairs, and each
  // pair is written once as a status and once as a description.
  const std::int16_t words[] = {std::numeric_limits<std::int16_t>::min(), -1, 0,
                                1, std::numeric_limits<std::int16_t>::max()};
  const std::uint8_t bytes[] = {0, 1, 2, 0x7f, 0x80, 0xfe, 0xff};
  for (const std::int16_t word : words) {
    for (const std::uint8_t byte : bytes) {
      call status = wheel_call(zelm_operation_get_zelm_status);
      status.has_contents = true;
      // The values go in by position, so they must follow the order of the record's fields. One
      // word and one byte fill them all, which brings each limit to each field of its type.
      status.status = {word, byte, byte, byte, byte, word, word, {byte, byte}};
      expect_round_trip(status);
      call described = wheel_call(zelm_operation_get_zelm_description);
      described.has_contents = true;
      described.description = {word, word, word, word, word,
                                static_cast<signed char>(byte), byte, word,
                                {byte, byte}};
      expect_round_trip(described);
    }
  }
  // Every byte as the wheel's identifier, a space and a quote among them.
  for (int id = 0; id < 256; ++id) {
    call described = wheel_call(zelm_operation_get_zelm_description);
    described.has_contents = true;
    // Ids from 128 up turn negative in the signed field, 233 becoming -23, yet have to come back
    // as the same byte.
    described.description.wheel_id = static_cast<signed char>(id);
    expect_round_trip(described);
  }
}

TEST(trace_line, every_byte_of_every_name_slot_round_trips) {
  for (const zelm_operation op :
       {zelm_operation_read_wheel_names_zelm, zelm_operation_read_filter_names_zelm}) {
    const std::size_t slots = slot_count(shape(op).contents);
    for (int byte = 0; byte < 256; ++byte) {
      call names = wheel_call(op);
      if (op == zelm_operation_read_filter_names_zelm)
        names.arguments[1].number = byte;
      names.has_contents = true;
      // Each place gets the start byte plus its distance from the start of the first slot, wrapped
      // at 256: byte 250, slot 1, place 2 gives 250 + 9 + 2 = 261, so 5. Over the 256 rounds each
      // place holds each value once, NUL included, so a slot has to come back at its full size and
      // not end at the first zero.
      for (std::size_t slot = 0; slot < slots; ++slot)
        for (std::size_t at = 0; at < ZELM_NAME_SLOT_SIZE; ++at)
          names.slots[slot][at] =
              static_cast<std::uint8_t>((static_cast<std::size_t>(byte) + slot * 9 + at) % 256);
      expect_round_trip(names);
    }
  }
}

TEST(trace_line, every_argument_and_result_round_trips) {
  const std::int32_t results[] = {std::numeric_limits<std::int32_t>::min(), -1, 0,
                                  1, 7, std::numeric_limits<std::int32_t>::max()};
  for (const std::int32_t result : results) {
    for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
      const auto op = static_cast<zelm_operation>(index);
      // open_zelm and enumerate_wheels return a handle and a list, so the numbers tried here do
      // not apply to them; their results are tested further down.
      if (shape(op).result != result_kind::int32) continue;
      call made = of(op);
      made.value = result;
      for (std::size_t at = 0; at < made.argument_count; ++at) {
        // All three members are set without asking for the kind, because only the one that fits it
        // is compared.
        made.arguments[at].handle = handle_name::unknown;
        made.arguments[at].list = {list_name::kind::unknown, 0};
        made.arguments[at].number = result;
      }
      // A letter is one byte, so a result such as -1 or the 32-bit limits would not fit. This has
      // to follow the loop, which has just put the result there.
      if (op == zelm_operation_read_filter_names_zelm)
        made.arguments[1].number = 'A';
      made.fault = "not the open wheel";
      expect_round_trip(made);
    }
  }
  for (const handle_name handle :
       {handle_name::null, handle_name::wheel, handle_name::unknown}) {
    call closed = of(zelm_operation_close_zelm);
    closed.arguments[0].handle = handle;
    expect_round_trip(closed);
  }
  // The number belongs to an entry alone and stays 0 for the other kinds. Entries are tried from
  // 2, as the reader refuses "list entry 1", up to the largest 64-bit number.
  for (const list_name list :
       {list_name{list_name::kind::list, 0}, list_name{list_name::kind::null, 0},
        list_name{list_name::kind::unknown, 0}, list_name{list_name::kind::entry, 2},
        list_name{list_name::kind::entry, std::numeric_limits<std::uint64_t>::max()}}) {
    call freed = of(zelm_operation_wheels_free_enumeration);
    freed.arguments[0].list = list;
    expect_round_trip(freed);
  }
  // Covers each byte a letter can be. A printable letter has one spelling: the refusal cases below
  // turn down both 65 and 0x41 for it.
  for (int letter = 0; letter < 256; ++letter) {
    call names = wheel_call(zelm_operation_read_filter_names_zelm);
    names.arguments[1].number = letter;
    expect_round_trip(names);
  }
  for (const std::uint16_t word : {std::uint16_t{0}, std::uint16_t{1},
                                   std::uint16_t{0x1a5c}, std::uint16_t{0x8000},
                                   std::uint16_t{0xffff}}) {
    for (const bool failed : {false, true}) {
      call opened = of(zelm_operation_open_zelm);
      opened.arguments[0].number = word;
      // The second id is the first one's complement, 0xe5a3 for 0x1a5c. The two are never equal,
      // so ids that changed places would show.
      opened.arguments[1].number = 0xffff - std::int64_t{word};
      opened.arguments[2].serial = serial_shown::text;
      opened.serial = serials().front();
      opened.null_result = failed;
      expect_round_trip(opened);
    }
  }
  // These two show no serial text, so opened.serial is left alone and not compared.
  for (const serial_shown serial : {serial_shown::null, serial_shown::unread}) {
    call opened = of(zelm_operation_open_zelm);
    opened.arguments[2].serial = serial;
    opened.fault = "device list freed";
    expect_round_trip(opened);
  }
  for (const serial_text &serial : serials()) {
    call opened = of(zelm_operation_open_zelm);
    opened.arguments[2].serial = serial_shown::text;
    opened.serial = serial;
    // The fault stands on the same line as the serial, so with a serial such as A -> "B" !! C the
    // reader has to tell the marks inside the quotes from the real one.
    opened.fault = "serial is not the list's own string";
    expect_round_trip(opened);
  }
}

TEST(trace_line, device_lists_round_trip_whole_and_cut) {
  call listed = of(zelm_operation_enumerate_wheels);
  listed.has_contents = true;
  for (const serial_text &serial : serials()) {
    device entry;
    entry.type_id_1 = 0x1a5c;
    // The entry's index serves as its second type id, so an entry lost or out of order would show
    // by its number as well as by its serial.
    entry.type_id_2 = static_cast<std::uint16_t>(listed.devices.size());
    entry.serial = serial;
    listed.devices.push_back(entry);
  }
  device no_serial;
  no_serial.type_id_1 = 0xffff;
  // A null serial is another case than the empty string in serials(), and this flag is what tells
  // the two apart.
  no_serial.null_serial = true;
  listed.devices.push_back(no_serial);
  expect_round_trip(listed);

  // Replaces the mixed list by one of exactly longest_device_list entries. The length matters: the
  // reader refuses the cut mark after a shorter list.
  listed.devices.assign(longest_device_list, no_serial);
  listed.devices_cut = true;
  expect_round_trip(listed);

  call none = of(zelm_operation_enumerate_wheels);
  // No contents are set, as the reader refuses a device list shown next to a null result.
  none.null_result = true;
  expect_round_trip(none);
}

TEST(trace_line, a_serial_past_the_bound_shows_its_first_characters_marked) {
  // Where it is written: the characters past the bound are not even read.
  std::wstring wide(longest_serial + 5, L'\u00e9');
  // The record borrows the string's buffer, so wide has to outlive it and keep that buffer while
  // show_devices still reads the entry.
  wheel_info entry{0x1a5c, 3, wide.data(), nullptr};
  call listed = of(zelm_operation_enumerate_wheels);
  show_devices(listed, &entry);
  ASSERT_EQ(listed.devices.size(), 1U);
  EXPECT_EQ(listed.devices[0].serial, serial_text(longest_serial, U'\u00e9'));
  EXPECT_TRUE(listed.devices[0].serial_cut);
  // Now the serial ends exactly at the bound and no longer counts as cut. The entry still points
  // to the same buffer, which the shrinking must not move. show_devices has to fill the list
  // afresh: if it added to the old one, entry 0 would still be marked cut.
  wide.resize(longest_serial);
  show_devices(listed, &entry);
  EXPECT_FALSE(listed.devices[0].serial_cut);

  // A cut serial reads back cut, in a list and as open_zelm's argument; a
  // longer one than the bound, as a writer's call gives it, is cut as it is
  // written.
  const serial_text longest(longest_serial, U'\U0010FFFF');
  listed.devices[0].serial = longest;
  listed.devices[0].serial_cut = true;
  expect_round_trip(listed);
  call opened = of(zelm_operation_open_zelm);
  opened.arguments[2].serial = serial_shown::text;
  // expect_round_trip does not fit here, since the call read back differs from the written one:
  // the four characters past the bound are gone and the cut mark is set.
  opened.serial = longest + U"more";
  const line read = round_trip(call_line(opened));
  EXPECT_EQ(read.call.serial, longest);
  EXPECT_TRUE(read.call.serial_cut);
  // The dots stand outside the closing quote, so they cannot be taken for a part of the serial,
  // and the last character kept has its whole escape.
  EXPECT_NE(call_line(opened).find("\\U0010ffff\"...)"), std::string::npos);
  // Every line a writer can write is one a reader takes: the longest list
  // of the longest serials, each character at its longest.
  listed.devices.assign(longest_device_list, listed.devices[0]);
  listed.devices_cut = true;
  const std::string longest_line_written = call_line(listed);
  // The serials alone take 1024 entries times 4096 characters times the 10 of each escape,
  // 41943040 characters, and longest_line has to leave room for the rest of the line too.
  EXPECT_LT(longest_line_written.size(), longest_line);
  expect_round_trip(listed);
}

TEST(trace_line, the_writers_read_the_interfaces_records) {
  // A list that runs round is cut; a null serial and a surrogate pair as
  // the platform's wide characters give them.
  const wchar_t serial[] = L"A\U0001F600";
  wheel_info entries[2] = {{1, 2, nullptr, nullptr}, {3, 4, nullptr, nullptr}};
  entries[0].next = &entries[1];
  // The cast only fits the interface's non-const field. The array is const, so nothing may write
  // through this pointer.
  entries[1].serial_number = const_cast<wchar_t *>(serial);
  call listed = of(zelm_operation_enumerate_wheels);
  show_devices(listed, entries);
  ASSERT_EQ(listed.devices.size(), 2U);
  EXPECT_TRUE(listed.devices[0].null_serial);
  // Where wchar_t has 16 bits the character arrives as two surrogates that have to be joined into
  // one code point; where it has 32 bits it is one already.
  EXPECT_EQ(listed.devices[1].serial, U"A\U0001F600");
  // Entry 1 now leads back to entry 0, so the walk finds no null next, and the bound on the list's
  // length has to end it.
  entries[1].next = &entries[0];
  show_devices(listed, entries);
  EXPECT_EQ(listed.devices.size(), longest_device_list);
  EXPECT_TRUE(listed.devices_cut);
  EXPECT_NE(call_line(listed).find("} ..."), std::string::npos);
}

TEST(trace_line, the_other_lines_round_trip) {
  run_header header;
  header.writer = "recorder";
  header.version = "1.0.0";
  header.pid = std::numeric_limits<std::int64_t>::max();
  header.date = "2026-12-22T10:06:10+01:00";
  header.platform = "Linux 6.1.0 x86_64";
  // The program's name takes all 256 byte values, newline, quote, backslash and NUL among them,
  // and still has to fit on one line and come back byte for byte.
  for (int byte = 0; byte < 256; ++byte) header.program += static_cast<char>(byte);
  header.library = "C:\\wheel\\ZELM-real.dll";
  header.library_version = "";
  header.shared = true;
  const line read = round_trip(header_line(header));
  ASSERT_EQ(read.kind, line_kind::header);
  EXPECT_EQ(read.header.format, format_version);
  EXPECT_EQ(read.header.writer, header.writer);
  EXPECT_EQ(read.header.version, header.version);
  EXPECT_EQ(read.header.pid, header.pid);
  EXPECT_EQ(read.header.date, header.date);
  EXPECT_EQ(read.header.platform, header.platform);
  EXPECT_EQ(read.header.program, header.program);
  EXPECT_EQ(read.header.library, header.library);
  EXPECT_EQ(read.header.library_version, header.library_version);
  EXPECT_TRUE(read.header.shared);

  call moved = wheel_call(zelm_operation_move_zelm);
  moved.arguments[1].number = 3;
  const line calling = round_trip(calling_line(moved));
  ASSERT_EQ(calling.kind, line_kind::calling);
  expect_same_call(moved, calling.call);
  // crash_line gets the call as text, so the reader has to take that text apart into a call again
  // and keep what follows it as the line's own text.
  const line crashed = round_trip(crash_line(call_text(moved), "signal SIGSEGV"));
  ASSERT_EQ(crashed.kind, line_kind::crash);
  expect_same_call(moved, crashed.call);
  EXPECT_EQ(crashed.text, "signal SIGSEGV");

  // UTF-8 bytes, a colon and quotes inside the reason have to come back unchanged, although the
  // line puts quotes around the reason itself.
  const std::string reason = "library '/x\xc3\xa9.so' cannot load: \"no\"";
  const line refused = round_trip(no_library_line(reason));
  ASSERT_EQ(refused.kind, line_kind::no_library);
  EXPECT_EQ(refused.text, reason);

  // The lines a writer could not write, and a forked child's line.
  gap_facts lost;
  // These numbers keep the reader's rules for a gap: no more calls than lines, and a first lost
  // line that is not later than the gap's own stamp.
  lost.lines = 5;
  lost.calls = 3;
  lost.from_micros = stamp - 1000;
  const line gap = round_trip(gap_line(lost, "No space left on device"));
  ASSERT_EQ(gap.kind, line_kind::gap);
  EXPECT_EQ(gap.gap.lines, 5U);
  EXPECT_EQ(gap.gap.calls, 3U);
  EXPECT_EQ(gap.gap.from_micros, stamp - 1000);
  EXPECT_EQ(gap.text, "No space left on device");
  // 0 marks a line without a child's prefix. The reader refuses 0 as a child's process id, so the
  // two cannot be confused.
  EXPECT_EQ(gap.process, 0);
  for (const std::string &text : {calling_line(moved), gap_line(lost, "full"),
                                  pause_line(3)}) {
    const line own = round_trip(text);
    // The same text is read with and without the prefix, and its kind has to stay the same. No
    // header is among the texts, as the reader refuses one from a child.
    const line forked = round_trip(child_prefix(4242) + text);
    EXPECT_EQ(forked.process, 4242) << text;
    EXPECT_EQ(forked.kind, own.kind) << text;
  }
  EXPECT_EQ(round_trip(child_prefix(4242) + calling_line(moved)).call.op,
            zelm_operation_move_zelm);

  for (const std::uint32_t ms : {0U, 10U, std::numeric_limits<std::uint32_t>::max()}) {
    const line paused = round_trip(pause_line(ms));
    ASSERT_EQ(paused.kind, line_kind::pause);
    EXPECT_EQ(paused.pause_ms, ms);
  }
  // Seconds of one digit to thirteen: fewer than eight are read at once.
  for (const std::int64_t micros :
       {std::int64_t{0}, std::int64_t{999999}, std::int64_t{1000000}, std::int64_t{9000001},
        std::int64_t{1234567000001}, std::int64_t{9999999999999}, std::int64_t{10000000000000},
        std::int64_t{12345678909876}, std::numeric_limits<std::int64_t>::max()}) {
    line stamped;
    // round_trip does not fit here, as it writes the fixed stamp. 9999999999999 is 9999999.999999,
    // the last value with seven digits of seconds, and 10000000000000 is the first with eight. The
    // largest 64-bit number has thirteen: 9223372036854.775807.
    parse_line(stamp_text(micros) + " exit_zelm() = 0", 1, stamped);
    EXPECT_EQ(stamped.micros, micros);
  }
}

#if defined(ZELM_TRACE_MANUAL_PAGE)
// The trace's manual page says, under Contents, what the line of every
// operation that fills something shows of it: a new one is named there too.
TEST(trace_line, the_manual_page_tells_the_contents_of_each_operation_that_fills_some) {
  std::ifstream file(ZELM_TRACE_MANUAL_PAGE);
  ASSERT_TRUE(file) << ZELM_TRACE_MANUAL_PAGE;
  std::ostringstream text;
  text << file.rdbuf();
  const std::string page = text.str();
  const std::string heading = "\n.TP\nContents\n";
  const std::size_t from = page.find(heading);
  ASSERT_NE(from, std::string::npos) << "no Contents paragraph";
  // The paragraph runs from its heading to the next .TP. When none follows, find gives npos and
  // substr stops at the end of the page.
  const std::string contents =
      page.substr(from, page.find("\n.TP\n", from + heading.size()) - from);
  for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
    const auto op = static_cast<zelm_operation>(index);
    if (shape(op).contents == contents_kind::none) continue;
    const std::string name = zelm_operation_name(op);
    // The name has to stand at the start of a line, after .B or .BR, with a space or a newline
    // behind it. A mention in running text does not count, nor does a longer name that begins
    // alike.
    EXPECT_TRUE(std::regex_search(contents, std::regex("\n\\.BR? " + name + "[ \n]")))
        << name << " is not named under Contents";
  }
}
#endif

TEST(trace_line, a_file_that_begins_with_a_header_is_a_trace_to_add_to) {
  // The header's values do not matter here, so default ones will do: the cases turn on how the
  // text begins. A whole UTF-8 byte order mark may stand before the stamp, but two of its three
  // bytes may not.
  const std::string header = stamp_text(1234567) + " " + header_line(run_header{});
  // A file's first bytes, and whether a run may be added after them.
  const std::pair<std::string, bool> cases[] = {
      {header + "\n", true},
      {"\xEF\xBB\xBF" + header, true},
      {header.substr(0, 21), true},  // "1.234567 run: format=": all that is read
      {"9223372036854.775807 run: format=2", true},
      {"1.234567 enumerate_wheels() = null\n" + header, false},
      {"1.234567 run:format=2", false},
      {"run: format=2 writer=recorder", false},
      {"1.23456 run: format=2", false},
      {"\xEF\xBB" + header, false},
      {"1.234567\nrun: format=2", false},
      {"MZ\x90\x00\x03", false},
      {"", false},
  };
  for (const auto &[text, begins] : cases)
    EXPECT_EQ(begins_with_header(text), begins) << shown(text);
}

TEST(trace_line, what_is_not_a_trace_line_gets_its_column_and_reason) {
  // A status and a description that are right as they stand. The cases spoil one field at a time
  // through replaced(), so the reason can be traced to that field.
  const std::string status =
      "report_id=-1 homed=255 homing=1 moving=0 position=-32768 error=7 "
      "unread=ab,01,fe";
  const std::string description =
      "report_id=11 firmware_major=2 firmware_minor=1 firmware_revision=7 "
      "filter_count=5 wheel_id=0xe9 centering_offset=12 unread=00,00,00";
  const std::string entry = "{0x1a5c, 0x0003, L\"A\"}";
  const auto replaced = [](std::string text, const std::string &from,
                           const std::string &to) {
    // text is a copy, so the base record stays whole for the next case. from has to occur in it:
    // otherwise find gives npos and replace throws std::out_of_range. Only the first occurrence
    // changes.
    return text.replace(text.find(from), from.size(), to);
  };
  // Becomes a full list. An entry has 22 characters, so 1024 of them with 1023 spaces between take
  // 23551. On the line they begin at column 39 and end at 23589, so one more entry stands at
  // 23591, the column its case expects.
  std::string many;
  for (std::size_t at = 0; at < longest_device_list; ++at)
    many += (at > 0 ? " " : "") + entry;
  // One slot of nine NUL bytes, right in itself, so that only the number of slots is wrong.
  const std::string zeros = R"("\x00\x00\x00\x00\x00\x00\x00\x00\x00")";
  // Columns count from 1 over the whole line, stamp included: in "5.000009 exit_zelm() = maybe"
  // the result comes after 9 + 11 + 3 characters and so stands at 24. A case should hold one fault
  // only, as parse_line throws a single error.
  const struct {
    std::string line;
    std::string reason;  // the message begins so
  } cases[] = {
      {"hello world", "no time stamp (seconds with six decimals, then a space)"},
      {"5.1 exit_zelm() = 0", "no time stamp"},
      {"05.000009 exit_zelm() = 0", "no time stamp"},
      {"5.00000x exit_zelm() = 0", "no time stamp"},
      {"5.x00000 exit_zelm() = 0", "no time stamp"},
      {"5.0000001 exit_zelm() = 0", "no time stamp"},
      {".000009 exit_zelm() = 0", "no time stamp"},
      {"5,000009 exit_zelm() = 0", "no time stamp"},
      {"5.000009", "no time stamp"},
      {"12345678901234.000009 exit_zelm() = 0", "no time stamp"},
      {"0123456.000009 exit_zelm() = 0", "no time stamp"},
      {"12a4567.000009 exit_zelm() = 0", "no time stamp"},
      {"1234567:000009 exit_zelm() = 0", "no time stamp"},
      {"1234567.0000/9 exit_zelm() = 0", "no time stamp"},
      {"1234567.000009:exit_zelm() = 0", "no time stamp"},
      {"12345678.00000 exit_zelm() = 0", "no time stamp"},
      {"9999999999999.000000 exit_zelm() = 0",
       "the time stamp 9999999999999.000000 is out of range"},
      {"5.000009 printf() = 0", "not a call of the wheel library or a pause"},
      {"5.000009 exit_zelm() = maybe", "column 24: the result: not a whole number: maybe"},
      {"5.000009 exit_zelm() = 0 -> 1", "exit_zelm fills nothing"},
      {"5.000009 exit_zelm()", "column 21: expected ' = '"},
      {"5.000009 open_zelm(0x1a5c, 0x0003, L\"AB) = wheel",
       "column 36: unterminated quoted text"},
      {"5.000009 move_zelm(wheel) = 0",
       "column 20: move_zelm takes 2 arguments (wheel, position), the line shows 1"},
      {"5.000009 open_zelm(0x1a5c) = wheel",
       "column 20: open_zelm takes 3 arguments (type_id_1, type_id_2, "
       "serial_number), the line shows 1"},
      {"5.000009 home_zelm(wheel, 3) = 0",
       "column 20: home_zelm takes 1 argument (wheel), the line shows 2"},
      {"5.000009 get_zelm_status() = 0",
       "column 26: get_zelm_status takes 1 argument (wheel), the line shows 0"},
      {"5.000009 enumerate_wheels(wheel) = null",
       "column 27: enumerate_wheels takes no arguments, the line shows 1"},
      {"5.000009 Sleep(1, 2)", "column 16: the pause: not a whole number: 1, 2"},
      {"5.000009 Sleep(ten)", "column 16: the pause: not a whole number: ten"},
      {"5.000009 close_zelm(list) = 0",
       "column 21: close_zelm's wheel: not wheel, null or unknown: list"},
      {"5.000009 wheels_free_enumeration(list entry 1) = 0",
       "column 34: wheels_free_enumeration's head: not list, list entry N, null "
       "or unknown"},
      {"5.000009 open_zelm(0x1a5c, 0x0003, wheel) = wheel",
       "column 36: open_zelm's serial_number: not L\"...\", null or unread: wheel"},
      {"5.000009 read_filter_names_zelm(wheel, 65) = 0",
       "column 40: read_filter_names_zelm's wheel_letter: not a letter"},
      {"5.000009 read_filter_names_zelm(wheel, 0x41) = 0",
       "column 40: read_filter_names_zelm's wheel_letter: not a letter"},
      {"5.000009 move_zelm(wheel, 007) = 0",
       "column 27: move_zelm's position: not a whole number: 007"},
      {"5.000009 move_zelm(wheel, -0) = 0",
       "column 27: move_zelm's position: not a whole number: -0"},
      {"5.000009 open_zelm(0x1a5c, 0x0003, L\"A\") = 0",
       "column 44: the result: not wheel or null: 0"},
      {"5.000009 home_zelm(wheel) = wheel", "column 29: the result: not a whole number"},
      {"5.000009 open_zelm(0x11a5c, 0x0003, L\"A\") = wheel",
       "column 20: open_zelm's type_id_1: not a type word (0x and four hex "
       "digits): 0x11a5c"},
      {"5.000009 open_zelm(0x1A5C, 0x0003, L\"A\") = wheel",
       "column 20: open_zelm's type_id_1: not a type word"},
      {"5.000009 move_zelm(wheel, 99999999999999) = 0",
       "column 27: move_zelm's position: 99999999999999 is out of range "
       "(-2147483648 to 2147483647)"},
      {"5.000009 move_zelm(wheel, 1" + std::string(5000, '0') + ") = 0",
       "column 27: move_zelm's position: 1000000000000000000000000000000000000... "
       "is out of range"},
      {"5.000009 home_zelm(wheel) = 4294967296",
       "column 29: the result: 4294967296 is out of range (-2147483648 to "
       "2147483647)"},
      {"5.000009 Sleep(4294967296)",
       "column 16: the pause: 4294967296 is out of range (0 to 4294967295)"},
      {"5.000009 get_zelm_status(wheel) = 0 -> " +
           replaced(status, "homing=1", "homing=999"),
       "the status's homing: 999 is out of range (0 to 255)"},
      {"5.000009 get_zelm_status(wheel) = 0 -> " +
           replaced(status, "error=7", "error=32768"),
       "the status's error: 32768 is out of range (-32768 to 32767)"},
      {"5.000009 get_zelm_description(wheel) = 0 -> " +
           replaced(description, "wheel_id=0xe9", "wheel_id=0x1e9"),
       "the description's wheel_id: not a letter"},
      {"5.000009 get_zelm_description(wheel) = 0 -> " +
           replaced(description, "wheel_id=0xe9", "wheel_id=0x41"),
       "the description's wheel_id: not a letter"},
      {"5.000009 get_zelm_description(wheel) = 0 -> " +
           replaced(description, "filter_count=5", "filter_count=-32769"),
       "the description's filter_count: -32769 is out of range"},
      {R"(5.000009 open_zelm(0x1a5c, 0x0003, L"A\u0000B") = wheel)",
       "column 36: open_zelm's serial_number: a NUL inside the serial number"},
      {R"(5.000009 open_zelm(0x1a5c, 0x0003, L"\u0041") = wheel)",
       "column 36: open_zelm's serial_number: a bad escape"},
      {"5.000009 get_zelm_status(wheel) = 0 -> report_id=1",
       "the status must be report_id= homed= homing= moving= position= error= "
       "unread="},
      {"5.000009 get_zelm_status(wheel) = 0 -> " +
           replaced(status, "ab,01,fe", "ab,01"),
       "the status's unread: not three hex bytes: ab,01"},
      {"5.000009 get_zelm_status(wheel) = -1 -> " + status,
       "get_zelm_status failed, yet the line shows its record"},
      {"5.000009 enumerate_wheels() = null -> " + entry,
       "enumerate_wheels returned null, yet the line shows a device list"},
      {"5.000009 enumerate_wheels() = list",
       "enumerate_wheels returned list, yet the line shows no device list"},
      {"5.000009 enumerate_wheels() = list -> " + entry + " ...",
       "column 62: a device list is cut only after 1024 entries, not after 1"},
      {"5.000009 enumerate_wheels() = list -> " + many + " ... " + entry,
       "column 23595: the device list goes on after its '...' mark"},
      {"5.000009 enumerate_wheels() = list -> " + many + " " + entry,
       "column 23591: a device list shows at most 1024 entries"},
      {"5.000009 read_wheel_names_zelm(wheel) = 0 -> " + zeros,
       "read_wheel_names_zelm fills 12 name slots, the line shows 1"},
      {"5.000009 read_wheel_names_zelm(wheel) = 0 -> \"ABC\"",
       "column 46: a name slot holds 9 bytes, not 3"},
      {R"(5.000009 read_wheel_names_zelm(wheel) = 0 -> "\x41BCDEFGHI")",
       "column 47: a bad escape in a name slot"},
      {"5.000009 home_zelm(wheel) = 0 !! ", "column 34: a contract mark without its reason"},
      {"5.000009 run: format=3 writer=recorder",
       "column 22: a trace of format 3, which this reader does not know"},
      {"5.000009 run: format=2 writer=recorder version=1 pid=1",
       "column 55: expected ' '"},
      {"5.000009 crash: home_zelm(wheel)", "column 33: expected ': '"},
      {"5.000009 calling: home_zelm(wheel) = 0",
       "column 35: unexpected text after the call"},
      {"5.000009 no library: plain words",
       "column 22: expected a quoted text (the reason)"},
      {"5.000009 gap: lines=0 calls=0 from=4.000000 reason=\"full\"",
       "column 21: the gap's lines: 0 is out of range"},
      {"5.000009 gap: lines=2 calls=3 from=4.000000 reason=\"full\"",
       "column 23: the gap: more calls than lines"},
      {"5.000009 gap: lines=2 calls=1 from=6.000000 reason=\"full\"",
       "column 31: the gap: its first line lost is later than the gap"},
      {"5.000009 gap: lines=2 calls=1 from=4.000000 why=\"full\"",
       "column 45: the gap: expected reason="},
      {"5.000009 child 0: exit_zelm() = 0",
       "column 16: the child's process id: 0 is out of range"},
      {"5.000009 child 12: run: format=2",
       "column 20: a child's line is a call, a note or a gap, not a header"},
      {"5.000009 child 12: child 13: exit_zelm() = 0",
       "column 20: a child's line is a call, a note or a gap, not a header"},
      {"5.000009 open_zelm(0x1a5c, 0x0003, L\"" + std::string(longest_serial + 1, 'S') +
           "\") = wheel",
       "column 36: open_zelm's serial_number: a serial of more than 4096 characters"},
      {"5.000009 open_zelm(0x1a5c, 0x0003, L\"SS\"...) = wheel",
       "column 36: open_zelm's serial_number: a serial cut before its first 4096 characters"},
  };
  for (const auto &c : cases) {
    // Cut to 120 characters, as some cases run to more than 23000.
    SCOPED_TRACE(c.line.substr(0, 120));
    line read;
    try {
      parse_line(c.line, 2, read);
      // Reached only when parse_line did not throw. An exception of another type is not caught
      // here: GoogleTest reports it, and the cases left are not run.
      ADD_FAILURE() << "read as a trace line";
    } catch (const trace_error &error) {
      EXPECT_EQ(error.number(), 2U);
      EXPECT_EQ(error.reason().substr(0, c.reason.size()), c.reason)
          << error.reason();
    }
  }
}

}  // namespace
