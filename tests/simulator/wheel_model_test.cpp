/*
 * Tests the model of one wheel: how long its motion flags stay set, what its records and name
 * tables contain, and how a scripted answer changes them. The model is handed the time with each
 * call, so hours pass in a test without waiting. A motion ends either after a number of status
 * reads or after a scaled time, and the position changes only at its end. Where a result depends
 * on the library around the wheel, such as the range of a move, open_wheel runs the simulator
 * itself.
 */
#include "simulator/wheel_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "simulator/desk_setup.h"
#include "simulator/simulator.h"

namespace {

using namespace std::chrono_literals;
using simulator::clock;
using simulator::parse_scenario;
using simulator::wheel_model;

// The clock's zero point; only differences from it matter in these tests.
constexpr clock::time_point start{};

struct counted_case {
  const char *motion;
  bool homes;     // else a move from 1 to 4 after homing
  int reads_set;  // -1: forever
};

TEST(wheel_motion, a_counted_flag_is_set_for_exactly_its_reads) {
  // The flag values 2, 255 and 7 show that the flag takes the scenario's value and is not merely
  // 1.
  const counted_case cases[] = {
      {R"({"homing_reads": 0})", true, 0},
      {R"({"homing_reads": 1, "flag_value": 2})", true, 1},
      {R"({"homing_reads": 3, "flag_value": 255})", true, 3},
      {R"({"homing_reads": "forever"})", true, -1},
      {R"({"homing_reads": 0, "moving_reads": 0})", false, 0},
      {R"({"homing_reads": 0, "moving_reads": 2, "flag_value": 7})", false, 2},
      {R"({"homing_reads": 0, "moving_reads": "forever"})", false, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.motion);
    const auto setup =
        parse_scenario(std::string(R"({"motion": )") + c.motion + "}");
    wheel_model wheel(setup);
    // A move has to start from a homed wheel. With homing_reads at 0 the homing is over at the
    // first read, which already finds position 1.
    if (!c.homes) {
      wheel.home(start);
      ASSERT_EQ(wheel.read_status(start).position, 1);
    }
    c.homes ? wheel.home(start) : wheel.move(4, start);
    // A pointer to the member picks the flag to watch, so that one loop serves homing and moving
    // alike.
    const std::uint8_t wheel_status::*flag =
        c.homes ? &wheel_status::homing : &wheel_status::moving;
    const std::int16_t before = c.homes ? 0 : 1;
    // A thousand reads stand in for "forever", which cannot be tried to its end.
    const int reads_set = c.reads_set < 0 ? 1000 : c.reads_set;
    for (int read = 1; read <= reads_set; ++read) {
      // An hour has passed at every read and the flag is still set: when reads are counted, time
      // plays no part.
      const wheel_status status = wheel.read_status(start + 1h);
      ASSERT_EQ(status.*flag, setup.motion.flag_value) << "read " << read;
      ASSERT_EQ(status.position, before) << "read " << read;
    }
    if (c.reads_set < 0) continue;
    // The first read past the count finds both flags clear and the new position. With a count of 0
    // this is the very first read after the call.
    const wheel_status ended = wheel.read_status(start + 1h);
    EXPECT_EQ(ended.homing, 0);
    EXPECT_EQ(ended.moving, 0);
    EXPECT_EQ(ended.homed, 1);
    EXPECT_EQ(ended.position, c.homes ? 1 : 4);
  }
}

TEST(wheel_motion, a_timed_flag_lasts_the_scaled_time_of_the_distance_turned) {
  // Times are multiplied by the scale: homing takes 1000 * 0.5 = 500 ms, and each position turned
  // 150 * 0.5 = 75 ms.
  const auto setup = parse_scenario(
      R"({"motion": {"homing_ms": 1000, "position_ms": 150, "time_scale": 0.5}})");
  wheel_model wheel(setup);
  wheel.home(start);
  EXPECT_EQ(wheel.read_status(start + 499ms).homing, 1);
  EXPECT_EQ(wheel.read_status(start + 499ms).homing, 1);  // reads do not count
  // The end belongs to the time after the motion: at 499 ms the flag is set, at exactly 500 ms it
  // is clear.
  EXPECT_EQ(wheel.read_status(start + 500ms).homing, 0);

  wheel.move(5, start + 1s);  // from 1: 4 positions, 300 ms scaled
  EXPECT_EQ(wheel.read_status(start + 1299ms).moving, 1);
  // Until the motion ends the wheel reports the position it left, not one in between.
  EXPECT_EQ(wheel.read_status(start + 1299ms).position, 1);
  const wheel_status ended = wheel.read_status(start + 1300ms);
  EXPECT_EQ(ended.moving, 0);
  EXPECT_EQ(ended.position, 5);
}

TEST(wheel_motion, flags_read_the_scenarios_values_until_the_first_motion) {
  const auto setup = parse_scenario(
      R"({"status": {"homing": 7, "moving": 9}, "motion": {"homing_reads": 1}})");
  wheel_model wheel(setup);
  EXPECT_EQ(wheel.read_status(start).homing, 7);
  EXPECT_EQ(wheel.read_status(start).moving, 9);
  wheel.home(start);
  const wheel_status homing = wheel.read_status(start);
  // The first motion puts both flags under the model's control: homing goes from 7 to the flag
  // value 1, and moving drops from 9 to 0 although nothing ever moved.
  EXPECT_EQ(homing.homing, 1);
  EXPECT_EQ(homing.moving, 0);
}

// The simulator with the wheel open, for what the wheel's answers decide
// beyond the wheel: the positions a move may take.
struct open_wheel {
  // Passes no trace callback, as these tests look only at results. The wheel is opened with the
  // list entry's own ids and serial.
  explicit open_wheel(const char *scenario_text)
      : sim(parse_scenario(scenario_text), nullptr) {
    list = sim.enumerate_wheels();
    wheel =
        sim.open_zelm(list->type_id_1, list->type_id_2, list->serial_number);
  }
  // Each call counts as one description read, so the order of calls in a test decides which
  // description it gets. The record starts as zeros, so a read that writes nothing gives 0.
  std::int16_t described() {
    wheel_description record{};
    sim.get_zelm_description(wheel, &record);
    return record.filter_count;
  }
  simulator::simulated_library sim;
  wheel_info *list = nullptr;
  wheel_handle wheel = nullptr;
};

TEST(wheel_description_reads,
     later_reads_and_the_move_range_follow_the_reread) {
  open_wheel t(
      R"({"description": {"filter_count": 5}, "description_reread": {"filter_count": 3}})");
  // Before any read: the first's count.
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 5), 0);
  // Positions run from 1 to the filter count, so with a count of 5 both 6 and 0 are refused.
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 6), -1);
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 0), -1);
  EXPECT_EQ(t.described(), 5);
  // The second read and those after it take the reread's count. The range then shrinks with it: 3
  // is still allowed, while 4 is refused although 5 was accepted before.
  EXPECT_EQ(t.described(), 3);
  EXPECT_EQ(t.described(), 3);
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 3), 0);
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 4), -1);
}

// A slot's 9 bytes as a string, NULs and all.
std::string slot(const char (&bytes)[ZELM_NAME_SLOT_SIZE]) {
  return std::string(bytes, ZELM_NAME_SLOT_SIZE);
}

TEST(wheel_names,
     each_entry_writes_its_slot_and_null_or_absent_ones_keep_theirs) {
  const auto setup = parse_scenario(R"({
    "wheel_names": ["EIGHTCHR", "NINECHARS", null, ""],
    "filter_names": {"A": ["L", null, "R"], "B": null}
  })");
  const wheel_model wheel(setup);
  wheel_name_table wheels;
  // The filler shows which bytes a read writes and which it leaves to the caller.
  std::memset(&wheels, '#', sizeof wheels);
  wheel.read_wheel_names(wheels);
  // Eight characters and the NUL fill the slot exactly; the nine of the next name leave no room
  // for one.
  EXPECT_EQ(slot(wheels.names[0]), std::string("EIGHTCHR\0", 9));
  EXPECT_EQ(slot(wheels.names[1]), "NINECHARS");  // no NUL
  EXPECT_EQ(slot(wheels.names[2]), "#########");
  // An empty name is not the same as null: it writes its NUL and leaves the other eight bytes.
  EXPECT_EQ(slot(wheels.names[3]), std::string("\0########", 9));
  for (int index = 4; index < ZELM_WHEEL_NAME_SLOTS; ++index)
    EXPECT_EQ(slot(wheels.names[index]), "#########") << "slot " << index;

  filter_name_table filters;
  std::memset(&filters, '#', sizeof filters);
  wheel.read_filter_names('A', filters);
  EXPECT_EQ(slot(filters.names[0]), std::string("L\0#######", 9));
  EXPECT_EQ(slot(filters.names[1]), "#########");
  EXPECT_EQ(slot(filters.names[2]), std::string("R\0#######", 9));
  EXPECT_EQ(slot(filters.names[3]), "#########");

  std::memset(&filters, '#', sizeof filters);
  // None of these has names to write: B is null in the scenario, L follows the last letter K, @
  // comes just before A, and 0xC1 is A with its top bit set. The table is filled once and checked
  // after all four.
  for (const int letter : {int{'B'}, int{'L'}, int{'@'}, 0xC1})
    wheel.read_filter_names(static_cast<std::uint8_t>(letter), filters);
  for (const auto &name : filters.names) EXPECT_EQ(slot(name), "#########");
  wheel.read_filter_names('C', filters);  // the desk's names, not replaced
  EXPECT_EQ(slot(filters.names[0]), std::string("U\0#######", 9));
}

// The answer a scenario scripts for call `number` of `op`.
const scenario::call_answer &answer_of(const scenario::setup &setup,
                                       zelm_operation op,
                                       std::uint64_t number) {
  // Call numbers count from 1. The reference points into the setup, so the setup has to outlive
  // it.
  return setup.results[op].at(number);
}

TEST(wheel_answers, a_reads_answer_lays_its_bytes_over_what_the_read_leaves) {
  const auto setup = parse_scenario(R"({
    "status": {"position": 3, "error": 4},
    "motion": {"homing_reads": 5},
    "results": {"get_zelm_status": {
      "1": {"status": {"homing": 0, "unread": [1, 2, 3]}},
      "2": {"result": -1, "status": {"moving": 6}},
      "3": -1
    }}
  })");
  wheel_model wheel(setup);
  wheel.home(start);
  wheel_status record;
  std::memset(&record, 0xEE, sizeof record);
  // Succeeds: the wheel's record, its homing flag cleared by the answer.
  wheel.answer_status(
      record, answer_of(setup, zelm_operation_get_zelm_status, 1), start);
  // The wheel is homing at this point, so the 0 comes from the answer, while position and error
  // come from the wheel's own record.
  EXPECT_EQ(record.homing, 0);
  EXPECT_EQ(record.position, 3);
  EXPECT_EQ(record.error, 4);
  EXPECT_EQ(record.reserved_5, 1);
  EXPECT_EQ(record.reserved_10[0], 2);
  EXPECT_EQ(record.reserved_10[1], 3);
  // Fails: the caller's bytes stay but for those the answer gives.
  std::memset(&record, 0xEE, sizeof record);
  wheel.answer_status(
      record, answer_of(setup, zelm_operation_get_zelm_status, 2), start);
  EXPECT_EQ(record.moving, 6);
  EXPECT_EQ(record.homing, 0xEE);
  // Two filler bytes make 0xEEEE, which is 61166 - 65536 = -4370 in the signed field.
  EXPECT_EQ(record.position, -4370);  // 0xEEEE
  std::memset(&record, 0xEE, sizeof record);
  wheel.answer_status(
      record, answer_of(setup, zelm_operation_get_zelm_status, 3), start);
  // This answer is a bare result with no bytes to lay over, so nothing at all is written.
  EXPECT_EQ(record.homing, 0xEE);
  // Only the successful read counted against the homing reads.
  for (int read = 2; read <= 5; ++read)
    EXPECT_EQ(wheel.read_status(start).homing, 1) << "read " << read;
  // The first answered read and the four plain ones use up the five homing reads, and this read is
  // the first without the flag.
  EXPECT_EQ(wheel.read_status(start).homing, 0);
}

TEST(wheel_answers, a_description_answer_sets_the_count_moves_are_judged_by) {
  const auto setup = parse_scenario(R"({
    "description": {"filter_count": 5, "wheel_id": "C"},
    "results": {"get_zelm_description": {"1": {"description": {"filter_count": 9}}}}
  })");
  wheel_model wheel(setup);
  wheel_description record{};
  wheel.answer_description(
      record, answer_of(setup, zelm_operation_get_zelm_description, 1));
  // The answer replaces only the count; the wheel letter still comes from the scenario's
  // description.
  EXPECT_EQ(record.filter_count, 9);
  EXPECT_EQ(record.wheel_id, 'C');

  open_wheel t(R"({
    "description": {"filter_count": 5},
    "results": {"get_zelm_description": {"1": {"description": {"filter_count": 9}}}}
  })");
  EXPECT_EQ(t.described(), 9);
  // The count that the caller was told is the limit, not the 5 of the scenario: 9 is accepted and
  // 10 refused.
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 9), 0);
  EXPECT_EQ(t.sim.move_zelm(t.wheel, 10), -1);
}

TEST(wheel_answers, a_motions_answer_gives_its_time_in_place_of_the_reads) {
  const auto setup = parse_scenario(R"({
    "motion": {"homing_reads": "forever", "moving_reads": "forever", "time_scale": 2},
    "results": {"home_zelm": {"1": {"motion_ms": 100}},
                "move_zelm": {"1": {"result": 0, "motion_ms": 0}}}
  })");
  wheel_model wheel(setup);
  // The answer's time replaces the endless reads, and the scale applies to it as well: 100 * 2 =
  // 200 ms.
  wheel.home(start, answer_of(setup, zelm_operation_home_zelm, 1));
  EXPECT_EQ(wheel.read_status(start + 199ms).homing, 1);
  EXPECT_EQ(wheel.read_status(start + 200ms).homing, 0);
  wheel.move(4, start + 1s, answer_of(setup, zelm_operation_move_zelm, 1));
  // A time of 0 ends the motion at the moment it starts, so a read at that same instant finds the
  // wheel at its target.
  const wheel_status moved = wheel.read_status(start + 1s);
  EXPECT_EQ(moved.moving, 0);
  EXPECT_EQ(moved.position, 4);
}

TEST(wheel_answers, a_name_reads_answer_writes_its_slots_for_any_letter) {
  const auto setup = parse_scenario(R"({
    "filter_names": {"A": ["L"]},
    "results": {
      "read_filter_names_zelm": {"1": {"names": [[72, 97, 0, 255, 1, 2, 3, 4, 5], null, "OIII"]}},
      "read_wheel_names_zelm": {"1": {"names": []}}
    }
  })");
  const wheel_model wheel(setup);
  filter_name_table filters;
  std::memset(&filters, '#', sizeof filters);
  // Z lies outside the letters a scenario can name, but a scripted answer does not depend on the
  // letter.
  wheel.read_filter_names(
      'Z', filters, answer_of(setup, zelm_operation_read_filter_names_zelm, 1));
  // A name given as numbers fills the slot byte for byte, so the bytes after the NUL are written
  // too. A name given as text ends with its NUL and leaves the rest, as slot 2 shows.
  EXPECT_EQ(slot(filters.names[0]),
            std::string("Ha\0\xff\x01\x02\x03\x04\x05", 9));
  EXPECT_EQ(slot(filters.names[1]), "#########");
  EXPECT_EQ(slot(filters.names[2]), std::string("OIII\0####", 9));
  wheel_name_table wheels;
  std::memset(&wheels, '#', sizeof wheels);
  wheel.read_wheel_names(
      wheels, answer_of(setup, zelm_operation_read_wheel_names_zelm, 1));
  // An empty list of names still counts as an answer: it takes the place of the scenario's wheel
  // names and writes no slot.
  for (const auto &name : wheels.names) EXPECT_EQ(slot(name), "#########");
}

}  // namespace
