#include "wheel_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "scenario.h"

namespace {

using namespace std::chrono_literals;
using zelm_sim::clock;
using zelm_sim::parse_scenario;
using zelm_sim::wheel_model;

constexpr clock::time_point start{};

struct counted_case {
  const char *motion;
  bool homes;     // else a move from 1 to 4 after homing
  int reads_set;  // -1: forever
};

TEST(wheel_motion, a_counted_flag_is_set_for_exactly_its_reads) {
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
    if (!c.homes) {
      wheel.home(start);
      ASSERT_EQ(wheel.read_status(start).position, 1);
    }
    c.homes ? wheel.home(start) : wheel.move(4, start);
    const std::uint8_t wheel_status::*flag =
        c.homes ? &wheel_status::homing : &wheel_status::moving;
    const std::int16_t before = c.homes ? 0 : 1;
    const int reads_set = c.reads_set < 0 ? 1000 : c.reads_set;
    for (int read = 1; read <= reads_set; ++read) {
      const wheel_status status = wheel.read_status(start + 1h);
      ASSERT_EQ(status.*flag, setup.motion.flag_value) << "read " << read;
      ASSERT_EQ(status.position, before) << "read " << read;
    }
    if (c.reads_set < 0) continue;
    const wheel_status ended = wheel.read_status(start + 1h);
    EXPECT_EQ(ended.homing, 0);
    EXPECT_EQ(ended.moving, 0);
    EXPECT_EQ(ended.homed, 1);
    EXPECT_EQ(ended.position, c.homes ? 1 : 4);
  }
}

TEST(wheel_motion, a_timed_flag_lasts_the_scaled_time_of_the_distance_turned) {
  const auto setup = parse_scenario(
      R"({"motion": {"homing_ms": 1000, "position_ms": 150, "time_scale": 0.5}})");
  wheel_model wheel(setup);
  wheel.home(start);
  EXPECT_EQ(wheel.read_status(start + 499ms).homing, 1);
  EXPECT_EQ(wheel.read_status(start + 499ms).homing, 1);  // reads do not count
  EXPECT_EQ(wheel.read_status(start + 500ms).homing, 0);

  wheel.move(5, start + 1s);  // from 1: 4 positions, 300 ms scaled
  EXPECT_EQ(wheel.read_status(start + 1299ms).moving, 1);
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
  EXPECT_EQ(homing.homing, 1);
  EXPECT_EQ(homing.moving, 0);
}

TEST(wheel_description_reads,
     later_reads_and_the_move_range_follow_the_reread) {
  const auto setup = parse_scenario(
      R"({"description": {"filter_count": 5}, "description_reread": {"filter_count": 3}})");
  wheel_model wheel(setup);
  EXPECT_TRUE(
      wheel.position_in_range(5));  // before any read: the first's count
  EXPECT_FALSE(wheel.position_in_range(6));
  EXPECT_FALSE(wheel.position_in_range(0));
  EXPECT_EQ(wheel.read_description().filter_count, 5);
  EXPECT_EQ(wheel.read_description().filter_count, 3);
  EXPECT_EQ(wheel.read_description().filter_count, 3);
  EXPECT_TRUE(wheel.position_in_range(3));
  EXPECT_FALSE(wheel.position_in_range(4));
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
  std::memset(&wheels, '#', sizeof wheels);
  wheel.read_wheel_names(wheels);
  EXPECT_EQ(slot(wheels.names[0]), std::string("EIGHTCHR\0", 9));
  EXPECT_EQ(slot(wheels.names[1]), "NINECHARS");  // no NUL
  EXPECT_EQ(slot(wheels.names[2]), "#########");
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
  for (const int letter : {int{'B'}, int{'L'}, int{'@'}, 0xC1})
    wheel.read_filter_names(static_cast<std::uint8_t>(letter), filters);
  for (const auto &name : filters.names) EXPECT_EQ(slot(name), "#########");
  wheel.read_filter_names('C', filters);  // the desk's names, not replaced
  EXPECT_EQ(slot(filters.names[0]), std::string("U\0#######", 9));
}

}  // namespace
