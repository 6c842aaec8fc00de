/*
 * Pins the exact text the trace's formatting functions give, from single arguments through
 * records, name slots and device lists to whole call lines. Each test builds its input in memory
 * and compares the result with a literal, so a change of spacing, field order or escaping fails
 * here. The tests share no state and can run in any order.
 */
#include "trace_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace zelm_trace;

TEST(trace_format, arguments) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {hex_word(0x1a5c), "0x1a5c"},
      {hex_word(0), "0x0000"},
      {hex_word(0xffff), "0xffff"},
      {letter_text('A'), "'A'"},
      {letter_text('"'), "'\"'"},
      {letter_text('\''), "0x27"},
      {letter_text('\\'), "0x5c"},
      {letter_text(0x7f), "0x7f"},
      {letter_text(0xc9), "0xc9"},
      {serial_text(nullptr), "null"},
      {serial_text(L"ZW-2408-0117"), R"(L"ZW-2408-0117")"},
      {serial_text(L"a\"b\\c"), R"(L"a\"b\\c")"},
      {serial_text(L"\u00e9\x01\x7f"), R"(L"\u00e9\u0001\u007f")"},
      {serial_text(L"\U0001F600"), R"(L"\U0001f600")"},
      {operation_name(zelm_operation_enumerate_wheels), "enumerate_wheels"},
      {operation_name(zelm_operation_read_filter_names_zelm),
       "read_filter_names_zelm"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(trace_format, records_show_every_field_and_the_unread_bytes) {
  wheel_status status{};
  // The values differ from field to field, so a swapped pair shows, and the signed fields go
  // negative to catch a lost sign.
  status.report_id = -1;
  status.homed = 255;
  status.homing = 1;
  status.moving = 2;
  // The reserved bytes lie apart in the record but are gathered at the end as unread=ab,01,fe, in
  // the order of their offsets.
  status.reserved_5 = 0xab;
  status.position = -32768;
  status.error = 7;
  status.reserved_10[0] = 0x01;
  status.reserved_10[1] = 0xfe;
  EXPECT_EQ(status_text(status),
            "report_id=-1 homed=255 homing=1 moving=2 position=-32768 error=7 "
            "unread=ab,01,fe");

  wheel_description description{};
  description.report_id = 11;
  description.firmware_major = 2;
  description.firmware_minor = 1;
  description.firmware_revision = 7;
  description.filter_count = -3;
  // As a signed char this is -23. It must print as 0xe9, not widened to 0xffffffe9.
  description.wheel_id = static_cast<signed char>(0xe9);
  description.reserved_11 = 0x11;
  description.centering_offset = 12;
  description.reserved_14[0] = 0x14;
  description.reserved_14[1] = 0x15;
  EXPECT_EQ(description_text(description),
            "report_id=11 firmware_major=2 firmware_minor=1 "
            "firmware_revision=7 filter_count=-3 wheel_id=0xe9 "
            "centering_offset=12 unread=11,14,15");
  description.wheel_id = 'C';
  // The spaces on both sides make the match cover the whole field.
  EXPECT_NE(description_text(description).find(" wheel_id='C' "),
            std::string::npos);
}

TEST(trace_format, name_slots_show_all_nine_bytes) {
  filter_name_table table;
  // Clears the bytes after each short name, which the text shows: LRGB is followed by five \x00.
  std::memset(&table, 0, sizeof table);
  std::memcpy(table.names[0], "LRGB", 4);
  std::memcpy(table.names[1], "NINECHARS", 9);  // no NUL in the slot
  // Five bytes, with the quote, the backslash and the newline all due as \x escapes, unlike in
  // serials.
  std::memcpy(table.names[2], "a\"\\\n\xff", 5);
  std::memset(table.names[3], 'x', 9);
  table.names[3][2] = '\0';  // bytes after the NUL are still shown
  EXPECT_EQ(name_slots_text(table.names, 4),
            R"("LRGB\x00\x00\x00\x00\x00" "NINECHARS" )"
            R"("a\x22\x5c\x0a\xff\x00\x00\x00\x00" "xx\x00xxxxxx")");
}

TEST(trace_format, device_lists_show_each_entry) {
  wchar_t second_serial[] = L"B\"2";
  // Built from the tail, as each entry points to the next.
  wheel_info second{0x1a5c, 5, second_serial, nullptr};
  wchar_t first_serial[] = L"ZW-1";
  wheel_info first{0x1a5c, 3, first_serial, &second};
  EXPECT_EQ(device_list_text(&first),
            R"({0x1a5c, 0x0003, L"ZW-1"} {0x1a5c, 0x0005, L"B\"2"})");
  EXPECT_EQ(device_list_text(nullptr), "");
  second.serial_number = nullptr;
  EXPECT_EQ(device_list_text(&second), "{0x1a5c, 0x0005, null}");
  // A list that runs round is cut.
  second.next = &first;
  // Following `next` to its end would never finish here. Only the closing " ..." is checked, so
  // the number of entries shown before the cut is left open.
  const std::string looped = device_list_text(&first);
  EXPECT_EQ(looped.substr(looped.size() - 4), " ...");
}

TEST(trace_format, call_lines) {
  // An empty output drops its arrow and a null remark drops its exclamation marks, so no separator
  // is left dangling. With both present, the output comes first.
  EXPECT_EQ(call_line("exit_zelm()", "0", "", nullptr), "exit_zelm() = 0");
  EXPECT_EQ(call_line("get_zelm_status(wheel)", "0", "report_id=10", nullptr),
            "get_zelm_status(wheel) = 0 -> report_id=10");
  EXPECT_EQ(call_line("home_zelm(unknown)", "-1", "", "not the open wheel"),
            "home_zelm(unknown) = -1 !! not the open wheel");
  EXPECT_EQ(call_line("enumerate_wheels()", "list", "{...}", "why"),
            "enumerate_wheels() = list -> {...} !! why");
}

}  // namespace
