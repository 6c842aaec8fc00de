/*
 * Round-trip tests: scenario parts are written as JSON into a string, parsed back, and the
 * resulting setup is compared with the values that went in. The first test builds one document
 * holding devices, both records, a motion and scripted results; the second holds a motion alone.
 * The json_text and the raw answers appended by write_answers share one string, so the order of
 * calls on either is the order of the text. Expected values come from the same helpers that fed
 * the writer, so a field lost on the way shows as a difference.
 */
#include "scenario/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "scenario/format.h"
#include "scenario/scenario.h"

namespace {

using scenario::answer;
using scenario::json_text;

// The operation's enum value is its index into the results. The reference points into the setup
// passed in, which has to outlive it.
const scenario::scripted_calls &results_of(const scenario::setup &read, zelm_operation op) {
  return read.results[static_cast<std::size_t>(op)];
}

// What the reader takes of the writer's text, over an empty setup.
scenario::setup read_back(const std::string &text) {
  // parse keeps the base's value for a key the text leaves out, so starting from an empty setup
  // stops a filled base from hiding a key that was lost.
  return scenario::parse(text, scenario::setup{});
}

// A status at the extremes of its fields, its position given.
wheel_status status_of(std::int16_t position) {
  wheel_status status{};
  status.report_id = -32768;
  status.homed = 255;
  status.homing = 7;
  status.moving = 0;
  // The unread bytes get values that are not zero and differ from each other, so one that is
  // dropped or swapped shows in a comparison of bytes.
  status.reserved_5 = 0xA5;
  status.position = position;
  status.error = -1;
  status.reserved_10[0] = 0x01;
  status.reserved_10[1] = 0xFF;
  return status;
}

// Fills the fields with extremes, negative numbers and bytes above 0x7F. The wheel_id byte 0xE9 is
// -23 as a signed char, which catches a mix-up of signed and unsigned on the way through the text.
wheel_description description_of(std::int16_t filter_count) {
  wheel_description description{};
  description.report_id = 11;
  description.firmware_major = 32767;
  description.firmware_minor = -1;
  description.firmware_revision = 7;
  description.filter_count = filter_count;
  description.wheel_id = static_cast<signed char>(0xE9);
  description.reserved_11 = 0x80;
  description.centering_offset = -12;
  description.reserved_14[0] = 0x00;
  description.reserved_14[1] = 0x7F;
  return description;
}

// The bytes a patch of the reader sets, as the record they make of zeros.
template <typename record>
record patched(const scenario::record_patch<record> &patch) {
  record made{};
  patch.apply(made);
  // A byte that was never given would stay 0 in the record and pass for a real 0, such as the
  // moving field of status_of. The flags tell the two apart.
  for (bool given : patch.given) EXPECT_TRUE(given) << "every byte of the record is given";
  return made;
}

// Compares whole objects, unread bytes included. Any padding would count too, so both records
// should start out zeroed, as the helpers above make them.
template <typename record>
bool same_bytes(const record &one, const record &other) {
  return std::memcmp(&one, &other, sizeof one) == 0;
}

// Built from the slot's whole range and not as a C string, so the bytes after a NUL stay in the
// comparison.
std::string slot_bytes(const scenario::name_bytes &slot) {
  return std::string(slot.begin(), slot.end());
}

// Answers as the members of their operation's object in "results", each
// within the longest and as long as its counted size.
struct numbered_answer {
  // The run covers the calls from first to first + count - 1. The answer is only pointed to and
  // has to live until write_answers returns.
  std::uint64_t first;
  const answer *given;
  std::uint64_t count;
};
void write_answers(json_text &out, std::string &written, zelm_operation op,
                   std::initializer_list<numbered_answer> answers) {
  out.key(zelm_operation_name(op)).open_object();
  // The members below go straight into the string and not through the json_text, so it is told of
  // them before it closes the object.
  out.members_elsewhere();
  // Says whether a member already stands before this one in the object. write_answer and
  // answer_size must get the same value, or the size counted and the size written could differ.
  bool after_others = false;
  for (const numbered_answer &each : answers) {
    // Twice the allowed length, so that an answer somewhat too long fails the check below instead
    // of running past the buffer.
    std::vector<char> text(2 * scenario::longest_answer);
    // write_answer moves this pointer past what it wrote, so its distance from the start is the
    // size.
    char *end = text.data();
    scenario::write_answer(end, after_others, each.first, *each.given, each.count);
    const auto size = static_cast<std::size_t>(end - text.data());
    EXPECT_LE(size, scenario::longest_answer);
    EXPECT_EQ(size, scenario::answer_size(after_others, each.first, *each.given, each.count))
        << "call " << each.first;
    written.append(text.data(), size);
    after_others = true;
  }
  out.close();
}

// Every key the writer writes, each read back by the reader as it was
// given: the records' fields and unread bytes at their extremes, serials as
// text, as codes and null, each kind of answer, a count up to the last call
// number, the longest motion.
TEST(scenario_writer, what_it_writes_reads_back_key_for_key) {
  // Mixes a quote, a backslash, an accented letter, a character beyond 16 bits and a control
  // character. The second serial starts with a lone surrogate, which is no character and so cannot
  // stand as plain text.
  const std::u32string text_serial = U"ZW-\"\\\u00e9\U0001F600\u0001";
  const std::u32string code_serial = {0xD800, U'X'};
  answer status;
  status.given = answer::gives::status;
  status.status = status_of(-32768);
  answer description;
  description.result = 3;
  description.given = answer::gives::description;
  description.description = description_of(32767);
  answer wheel_names;
  wheel_names.given = answer::gives::names;
  wheel_names.name_slots = ZELM_WHEEL_NAME_SLOTS;
  // No two bytes of the table are equal, so a swapped slot or byte is noticed. The largest is 11 *
  // 20 + 8 * 3 = 244, which still fits a byte.
  for (std::size_t slot = 0; slot < ZELM_WHEEL_NAME_SLOTS; ++slot)
    for (std::size_t at = 0; at < ZELM_NAME_SLOT_SIZE; ++at)
      wheel_names.names[slot][at] = static_cast<std::uint8_t>(slot * 20 + at * 3);
  // The copy keeps all the wheel slots, but name_slots limits what counts to the filter slots. Its
  // first slot is all 0xFF, a value that the pattern above does not reach.
  answer filter_names = wheel_names;
  filter_names.name_slots = ZELM_FILTER_NAME_SLOTS;
  filter_names.names[0].fill(0xFF);
  answer homing;
  homing.motion_ms = static_cast<std::uint32_t>(scenario::longest_motion_ms);
  answer refused;
  // The lowest 32-bit integer, spelled as a difference because 2147483648 does not fit an int
  // before the minus is applied.
  refused.result = -2147483647 - 1;

  std::string written;
  json_text out(written);
  out.open_object();
  out.key(scenario::key::devices).open_array();
  scenario::write_device(out, 0x1a5c, 0xFFFF, &text_serial);
  scenario::write_device(out, 0, 1, &code_serial);
  scenario::write_device(out, 2, 3, nullptr);
  out.close();
  out.key(scenario::key::open_fails).boolean(true);
  out.key(scenario::key::description);
  scenario::write_description(out, description_of(5));
  out.key(scenario::key::status);
  scenario::write_status(out, status_of(4));
  out.key(scenario::key::motion);
  scenario::write_motion(out, true, 200);
  out.key(scenario::key::results).open_object();
  write_answers(out, written, zelm_operation_get_zelm_status,
                {{1, &status, 1},
                 {2, &refused, 1},
                 // The last run may reach the highest call number.
                 {3, &status, UINT64_MAX - 2}});
  write_answers(out, written, zelm_operation_get_zelm_description, {{2, &description, 2}});
  write_answers(out, written, zelm_operation_home_zelm, {{1, &homing, 1}});
  write_answers(out, written, zelm_operation_read_wheel_names_zelm, {{1, &wheel_names, 1}});
  write_answers(out, written, zelm_operation_read_filter_names_zelm,
                {{4, &filter_names, 11}});
  // Closes "results", and the next call closes the document; the text is complete only after both.
  out.close();
  out.close();

  const scenario::setup read = read_back(written);
  // Asserted, since the lines below index the three devices.
  ASSERT_EQ(read.devices.size(), 3U);
  EXPECT_EQ(read.devices[0].type_id_1, 0x1a5c);
  EXPECT_EQ(read.devices[0].type_id_2, 0xFFFF);
  const std::u32string wide_text = U"ZW-\"\\\u00e9\U0001F600\u0001";
  const std::wstring expected_text =
      sizeof(wchar_t) == 2 ? std::wstring(L"ZW-\"\\\u00e9") + L"\xD83D\xDE00\u0001"
                           : std::wstring(wide_text.begin(), wide_text.end());
  EXPECT_EQ(read.devices[0].serial_number, expected_text);
  EXPECT_EQ(read.devices[1].serial_number, (std::wstring{L'\xD800', L'X'}));
  EXPECT_FALSE(read.devices[1].null_serial);
  EXPECT_TRUE(read.devices[2].null_serial);
  EXPECT_EQ(read.devices[2].type_id_2, 3);
  EXPECT_TRUE(read.open_fails);
  EXPECT_TRUE(same_bytes(read.description, description_of(5)));
  EXPECT_TRUE(same_bytes(read.status, status_of(4)));
  // Both counts are optional, so they are checked before they are dereferenced.
  ASSERT_TRUE(read.motion.homing_reads && read.motion.moving_reads);
  EXPECT_TRUE(read.motion.homing_reads->forever);
  EXPECT_TRUE(read.motion.moving_reads->forever);
  EXPECT_EQ(read.motion.flag_value, 200);

  // all() holds one entry for each run, under the number of its first call, so the last run is a
  // single entry however many calls it covers.
  const auto &status_reads =
      results_of(read, zelm_operation_get_zelm_status).all();
  ASSERT_EQ(status_reads.size(), 3U);
  const scenario::scripted_run &first = status_reads.at(1);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.last_call, 1U);
  ASSERT_TRUE(first.status);
  EXPECT_TRUE(same_bytes(patched(*first.status), status.status));
  EXPECT_EQ(status_reads.at(2).result, refused.result);
  // An answer with only a result gives no record bytes, which must stay distinct from a record of
  // zeros.
  EXPECT_FALSE(status_reads.at(2).status);
  // 3 + (UINT64_MAX - 2) - 1 is exactly UINT64_MAX, so the end of the run is reached without
  // wrapping to 0.
  EXPECT_EQ(status_reads.at(3).last_call, UINT64_MAX);

  const scenario::scripted_run &described =
      results_of(read, zelm_operation_get_zelm_description).all().at(2);
  EXPECT_EQ(described.result, 3);
  EXPECT_EQ(described.last_call, 3U);
  ASSERT_TRUE(described.description);
  EXPECT_TRUE(same_bytes(patched(*described.description), description.description));

  const scenario::call_answer &homed = results_of(read, zelm_operation_home_zelm).at(1);
  EXPECT_EQ(homed.motion_ms, std::optional<std::uint32_t>(2147483647U));

  // Looks an answer up by call number, which may lie anywhere in a run. A failed ASSERT leaves
  // only this lambda, and the test goes on.
  const auto names_read = [&](zelm_operation op, std::uint64_t call,
                              const answer &given) {
    const scenario::call_answer &got = results_of(read, op).at(call);
    ASSERT_TRUE(got.names);
    ASSERT_EQ(got.names->size(), given.name_slots);
    for (std::size_t slot = 0; slot < given.name_slots; ++slot)
      EXPECT_EQ((*got.names)[slot], slot_bytes(given.names[slot])) << "slot " << slot;
  };
  names_read(zelm_operation_read_wheel_names_zelm, 1, wheel_names);
  // The run starts at call 4 and counts 11, so its last call is 4 + 11 - 1 = 14.
  names_read(zelm_operation_read_filter_names_zelm, 14, filter_names);
  EXPECT_EQ(results_of(read, zelm_operation_read_filter_names_zelm).all().at(4).last_call, 14U);
}

// A motion past the recorded reads that ends at once, with no flag value.
TEST(scenario_writer, a_motion_that_ends_at_once_reads_back_as_no_reads) {
  std::string written;
  json_text out(written);
  out.open_object();
  out.key(scenario::key::motion);
  scenario::write_motion(out, false, std::nullopt);
  out.close();
  // A base with a flag value of its own shows that the writer left the key out: the 9 survives the
  // parse.
  scenario::setup before;
  before.motion.flag_value = 9;
  const scenario::setup read = scenario::parse(written, before);
  ASSERT_TRUE(read.motion.homing_reads && read.motion.moving_reads);
  EXPECT_FALSE(read.motion.homing_reads->forever);
  EXPECT_EQ(read.motion.homing_reads->reads, 0U);
  EXPECT_FALSE(read.motion.moving_reads->forever);
  EXPECT_EQ(read.motion.moving_reads->reads, 0U);
  EXPECT_EQ(read.motion.flag_value, 9);
}

}  // namespace
