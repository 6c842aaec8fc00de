/*
 * Runs the simulated library through the calls a program would make, and checks results, records
 * and trace lines together. The first two tests script results by call number, counted for each
 * operation on its own. The other two break the rules of the interface and expect a refusal, an
 * untouched record and a trace line that gives the reason after "!!". The regular order is to list
 * the wheels, open one, use it, close it and then free the list, and the contract tests depart
 * from it on purpose.
 */
#include "simulator/simulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "simulator/desk_setup.h"

namespace {

using simulator::parse_scenario;

// A simulator whose trace lines the test reads.
struct traced_simulator {
  // The callback holds the address of this object, so a copy or a moved object would still add its
  // lines to the first one's vector. Each test keeps it as a local in one place.
  explicit traced_simulator(const char *scenario_text)
      : sim(parse_scenario(scenario_text),
            [this](const std::string &line) { lines.push_back(line); }) {}
  // Declared before sim, so that it exists before the simulator can trace and is destroyed after
  // it.
  std::vector<std::string> lines;
  simulator::simulated_library sim;
};

// Looks at each byte of the object, unread ones included, so a write anywhere in the record is
// found. The caller has to fill the record with memset first.
template <typename record>
bool all_bytes_are(const record &bytes_of, unsigned char value) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(&bytes_of);
  for (std::size_t index = 0; index < sizeof(record); ++index)
    if (bytes[index] != value) return false;
  return true;
}

TEST(scripted_results, each_numbered_call_returns_its_result) {
  traced_simulator t(R"({
    "motion": {"homing_reads": 1},
    "results": {"get_zelm_status": {"2": -5, "3": 7}, "home_zelm": {"1": 1},
                "read_wheel_names_zelm": {"1": -1}}
  })");
  wheel_info *const list = t.sim.enumerate_wheels();
  const wheel_handle wheel =
      t.sim.open_zelm(list->type_id_1, list->type_id_2, list->serial_number);
  wheel_status status;
  // The pattern shows whether a call wrote the record; zeros could be mistaken for an answer. It
  // is laid down again before the call that must leave it alone.
  std::memset(&status, 0x5A, sizeof status);
  EXPECT_EQ(t.sim.get_zelm_status(wheel, &status), 0);
  EXPECT_EQ(status.report_id, 10);

  std::memset(&status, 0x5A, sizeof status);
  EXPECT_EQ(t.sim.get_zelm_status(wheel, &status), -5);
  EXPECT_TRUE(all_bytes_are(status, 0x5A)) << "a failed read wrote the record";
  EXPECT_EQ(t.sim.get_zelm_status(wheel, &status), 7);  // positive: filled
  EXPECT_EQ(status.report_id, 10);

  // A result of 1 still filled the record of a status read, but for a home it means failure and no
  // motion starts.
  EXPECT_EQ(t.sim.home_zelm(wheel), 1);
  t.sim.get_zelm_status(wheel, &status);
  EXPECT_EQ(status.homing, 0) << "a failed home started a motion";
  // The second home has no scripted result, so it succeeds, and the one homing read shows in the
  // status that follows.
  EXPECT_EQ(t.sim.home_zelm(wheel), 0);
  t.sim.get_zelm_status(wheel, &status);
  EXPECT_EQ(status.homing, 1);

  wheel_name_table names{};
  // Unlike a failed status read, a name read with a negative result still writes the names; only
  // the returned number changes.
  EXPECT_EQ(t.sim.read_wheel_names_zelm(wheel, &names), -1);
  EXPECT_STREQ(names.names[0], "LRGB")
      << "the result changed what the read writes";

  // Lines count from 0: the listing, the opening and the first status read come before the second
  // read.
  EXPECT_EQ(t.lines.at(3), "get_zelm_status(wheel) = -5");
  t.sim.close_zelm(wheel);
  t.sim.wheels_free_enumeration(list);
}

TEST(scripted_results, a_counted_answer_answers_each_call_of_its_run) {
  traced_simulator t(R"({
    "results": {"get_zelm_status": {"2": {"result": -5, "count": 3}, "6": 4},
                "clear_error_zelm": {"1": {"result": 9, "count": 2}}}
  })");
  wheel_info *const list = t.sim.enumerate_wheels();
  const wheel_handle wheel =
      t.sim.open_zelm(list->type_id_1, list->type_id_2, list->serial_number);
  wheel_status status{};
  std::vector<std::int32_t> reads;
  for (int call = 1; call <= 7; ++call)
    reads.push_back(t.sim.get_zelm_status(wheel, &status));
  // The run from call 2 with a count of 3 answers calls 2, 3 and 4. Call 5 falls between the runs
  // and succeeds, call 6 gives 4, and call 7 succeeds again.
  EXPECT_EQ(reads, (std::vector<std::int32_t>{0, -5, -5, -5, 0, 4, 0}));
  // The seven status reads above do not use up this run, since each operation counts its own
  // calls.
  EXPECT_EQ(t.sim.clear_error_zelm(wheel), 9);
  EXPECT_EQ(t.sim.clear_error_zelm(wheel), 9);
  EXPECT_EQ(t.sim.clear_error_zelm(wheel), 0);
  t.sim.close_zelm(wheel);
  t.sim.wheels_free_enumeration(list);
}

TEST(contract, a_broken_call_is_traced_and_does_nothing) {
  traced_simulator t("{}");
  wheel_info *const list = t.sim.enumerate_wheels();
  // Both pointers are taken while the list is alive, because its entries may not be read once it
  // has been freed.
  wheel_info *const second = list->next;
  const wchar_t *const own_serial = list->serial_number;
  // The serial is neither an entry's string nor equal to one, yet the wheel opens and only the
  // trace remarks on it. Its characters also exercise the escapes of the trace.
  const wheel_handle wheel =
      t.sim.open_zelm(0x1a5c, 3, L"Z\"\\\u00e9\U0001F600\x01");
  ASSERT_NE(wheel, nullptr) << "a stray serial still opens";
  int stray = 0;
  // The address of a local variable gives a handle that is not null and cannot equal the open one.
  auto *const unknown = reinterpret_cast<wheel_handle>(&stray);
  wheel_status status;
  std::memset(&status, 0x5A, sizeof status);
  filter_name_table names{};

  EXPECT_EQ(t.sim.get_zelm_status(wheel, nullptr), -1);
  EXPECT_EQ(t.sim.get_zelm_status(unknown, &status), -1);
  EXPECT_EQ(t.sim.move_zelm(wheel, 6), -1);
  EXPECT_EQ(t.sim.move_zelm(wheel, 0), -1);
  EXPECT_EQ(t.sim.read_filter_names_zelm(wheel, '\n', &names), 0);
  // From here on the order matters: the calls after it are refused because the wheel is closed,
  // and those after the list is freed because of that. The second close is therefore traced with
  // the freed list as its reason.
  EXPECT_EQ(t.sim.close_zelm(wheel), 0);
  EXPECT_EQ(t.sim.get_zelm_status(wheel, &status), -1);
  EXPECT_EQ(t.sim.home_zelm(wheel), -1);
  EXPECT_EQ(t.sim.wheels_free_enumeration(second), -1);
  EXPECT_EQ(t.sim.wheels_free_enumeration(list), 0);
  EXPECT_EQ(t.sim.wheels_free_enumeration(list), -1);
  // The string went with the list, so the trace writes "unread" in place of its text.
  EXPECT_EQ(t.sim.open_zelm(0x1a5c, 3, own_serial), nullptr);
  EXPECT_EQ(t.sim.close_zelm(wheel), -1);
  EXPECT_EQ(t.sim.exit_zelm(), -1);
  // The pattern was laid down once, before both refused reads that were given this record, so one
  // check covers them.
  EXPECT_TRUE(all_bytes_are(status, 0x5A)) << "a refused read wrote the record";

  // The raw string keeps the backslashes, since the trace spells a NUL as the four characters
  // \x00, nine times for each slot.
  std::string zeroed_slots;
  for (int slot = 0; slot < ZELM_FILTER_NAME_SLOTS; ++slot)
    zeroed_slots += std::string(slot > 0 ? " " : "") +
                    R"("\x00\x00\x00\x00\x00\x00\x00\x00\x00")";
  const std::vector<std::string> expected = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split
      "enumerate_wheels() = list -> {0x1a5c, 0x0003, L\"ZW-2408-0117\"} "
      "{0x1a5c, 0x0005, L\"ZW-2411-0342\"}",
      // One line, split for its length.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
      "open_zelm(0x1a5c, 0x0003, L\"Z\\\"\\\\\\u00e9\\U0001f600\\u0001\") = "
      "wheel"
      " !! serial is not the list's own string",
      "get_zelm_status(wheel) = -1 !! null record",
      "get_zelm_status(unknown) = -1 !! not the open wheel",
      "move_zelm(wheel, 6) = -1 !! position out of range",
      "move_zelm(wheel, 0) = -1 !! position out of range",
      // A letter with no names: the zeroed table comes back as it was.
      "read_filter_names_zelm(wheel, 0x0a) = 0 -> " + zeroed_slots,
      "close_zelm(wheel) = 0",
      "get_zelm_status(wheel) = -1 !! wheel closed",
      "home_zelm(wheel) = -1 !! wheel closed",
      "wheels_free_enumeration(list entry 2) = -1 !! not a list head",
      "wheels_free_enumeration(list) = 0",
      "wheels_free_enumeration(list) = -1 !! list already freed",
      "open_zelm(0x1a5c, 0x0003, unread) = null !! device list freed",
      "close_zelm(wheel) = -1 !! device list freed",
      "exit_zelm() = -1 !! device list freed",
  };
  // Comparing the whole vector also catches a line too many or one out of order.
  EXPECT_EQ(t.lines, expected);
}

TEST(contract, every_entry_of_a_long_list_is_its_own) {
  // Longer than the trace line shows: the checks still know every entry.
  std::string devices;
  // All entries have the same ids and the same serial text, so only their addresses can tell them
  // apart.
  for (int entry = 0; entry < 1100; ++entry)
    devices += std::string(entry > 0 ? "," : "") +
               R"({"type_id_1": 1, "type_id_2": 2, "serial_number": "S"})";
  traced_simulator t(("{\"devices\": [" + devices + "]}").c_str());
  wheel_info *const list = t.sim.enumerate_wheels();
  wheel_info *last = list;
  while (last->next != nullptr) last = last->next;
  const wheel_handle wheel = t.sim.open_zelm(1, 2, last->serial_number);
  EXPECT_NE(wheel, nullptr);
  EXPECT_EQ(t.sim.wheels_free_enumeration(last), -1);
  // No "!!" remark follows, so the serial of the last entry was recognised as the list's own
  // string.
  EXPECT_EQ(t.lines.at(1), R"(open_zelm(0x0001, 0x0002, L"S") = wheel)");
  EXPECT_EQ(t.lines.at(2),
            "wheels_free_enumeration(list entry 1100) = -1 !! not a list head");
  const std::string &listed = t.lines.at(0);
  // The line for the listing is cut short and ends in dots, while the entry number above still
  // reaches 1100.
  EXPECT_EQ(listed.substr(listed.size() - 4), " ...");
  t.sim.close_zelm(wheel);
  t.sim.wheels_free_enumeration(list);
}

}  // namespace
