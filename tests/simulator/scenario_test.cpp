/*
 * Tests of how scenario text is loaded and how its errors are worded. Bad texts go through
 * load_error, which turns the exception into its message so that tables of cases can compare
 * strings. Syntax errors are checked by the line and column they start with, errors in keys and
 * values by the whole message with the path of the key. The last test loads a good text and checks
 * it against the desk setup that it starts from.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zelm_sim::load_scenario_file;
using zelm_sim::parse_scenario;
using zelm_sim::scenario_error;

// The message parse_scenario throws for `text`, or "" when it loads.
std::string load_error(const std::string &text) {
  // Only a scenario_error is turned into text; an exception of another type leaves the function
  // and fails the test. A bad text that loads by mistake gives "", which matches no case in the
  // tables below.
  try {
    parse_scenario(text);
  } catch (const scenario_error &error) {
    return error.what();
  }
  return "";
}

// The position is what the message has to start with, not the whole message.
struct syntax_case {
  const char *text;
  const char *position;
};

TEST(scenario_syntax, names_line_and_column_without_the_parser_tag) {
  // Lines and columns count from 1, and a tab is one column: in the third case the tab is column 1
  // and the second comma column 16. The column is that of the character that cannot follow: in the
  // first case "tru" fills columns 16 to 18 and the brace at 19 is named. Where the input ends too
  // early, it is the column after the last character.
  const syntax_case cases[] = {
      {"{\"open_fails\": tru}", "line 1, column 19: "},
      {"{\n  \"status\": {\n    \"homed\" 1\n  }\n}", "line 3, column 13: "},
      {"{\n\t\"devices\": [],,\n}", "line 2, column 16: "},
      {"{\"open_fails\": true", "line 1, column 20: "},  // input ends
      {"", "line 1, column 1: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = load_error(c.text);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the position.
    EXPECT_EQ(message.rfind(c.position, 0), 0U) << message;
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
    // The parser library's own tag and position must not show through beside the position given in
    // front.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    EXPECT_EQ(message.find("parse error at"), std::string::npos) << message;
  }
}

TEST(scenario_file, a_missing_file_is_named_in_the_message) {
  const std::string path = "/nonexistent-folder/wheel.json";
  try {
    load_scenario_file(path);
    // Reached only when no exception was thrown; without it a load that succeeds would pass the
    // test.
    FAIL() << "loaded a missing file";
  } catch (const scenario_error &error) {
    // Only the start is compared; the reason after "cannot open: " is left open.
    EXPECT_EQ(std::string(error.what())
                  .rfind("scenario '" + path + "': cannot open: ", 0),
              0U)
        << error.what();
  }
}

// The message is compared whole, so a change of wording in the loader has to be made here too.
struct key_case {
  const char *text;
  const char *message;
};

TEST(scenario_keys, a_key_or_value_that_does_not_fit_is_named_by_its_path) {
  // Many values lie just past a limit: 65536 for a 16-bit field, -129 for a byte, 2147483648 for a
  // result, a name of 10 bytes where 9 fit, 13 wheel names for 12 slots. Fields of a record take
  // both signed and unsigned spellings, hence ranges such as -128 to 255.
  const key_case cases[] = {
      {R"({"colour": 1})", "colour: unknown key"},
      {R"([])", "expected an object"},
      {R"({"status": {"position": 65536}})",
       "status.position: expected an integer from -32768 to 65535"},
      {R"({"status": {"homed": -129}})",
       "status.homed: expected an integer from -128 to 255"},
      {R"({"status": {"error": 1.5}})",
       "status.error: expected an integer from -32768 to 65535"},
      {R"({"status": {"unread": [0, 0]}})",
       "status.unread: expected an array of 3 bytes"},
      {R"({"description": {"wheel_id": "CD"}})",
       "description.wheel_id: expected a one-character string or a byte from "
       "-128 to 255"},
      {R"({"description_reread": {"filter_cont": 3}})",
       "description_reread.filter_cont: unknown key"},
      {R"({"devices": [{"type_id_1": 1, "type_id_2": 2, "serial_number": "A"},
                       {"type_id_1": 1, "type_id_2": 2}]})",
       "devices[1].serial_number: missing"},
      {R"({"devices": [{"type_id_1": -1, "type_id_2": 2, "serial_number": "A"}]})",
       "devices[0].type_id_1: expected an integer from 0 to 65535"},
      {R"({"open_fails": 1})", "open_fails: expected true or false"},
      {R"({"motion": {"flag_value": 0}})",
       "motion.flag_value: expected an integer from 1 to 255"},
      {R"({"motion": {"homing_reads": "always"}})",
       "motion.homing_reads: expected a number of reads or \"forever\""},
      {R"({"motion": {"time_scale": -1}})",
       "motion.time_scale: expected a number of 0 or more"},
      {R"({"results": {"open_zelm": {"1": 0}}})",
       "results.open_zelm: not scripted here: its result comes from "
       "open_fails"},
      {R"({"results": {"enumerate_wheels": {}}})",
       "results.enumerate_wheels: not scripted here: its result comes from "
       "devices"},
      {R"({"results": {"move": {"1": 0}}})", "results.move: unknown operation"},
      {R"({"results": {"move_zelm": {"01": 0}}})",
       "results.move_zelm: \"01\" is not a call number (1 or more)"},
      {R"({"results": {"move_zelm": {"2": 2147483648}}})",
       "results.move_zelm.2: expected an integer from -2147483648 to "
       "2147483647"},
      {R"({"wheel_names": ["Broad", "TENLETTERS"]})",
       "wheel_names[1]: expected a name of up to 9 bytes, or null"},
      {R"({"wheel_names": [1,2,3,4,5,6,7,8,9,10,11,12,13]})",
       "wheel_names: expected null or an array of at most 12 names"},
      {R"({"filter_names": {"L": []}})",
       "filter_names.L: expected a wheel letter from A to K"},
      {R"({"filter_names": {"B": ["1","2","3","4","5","6","7","8","9"]}})",
       "filter_names.B: expected null or an array of at most 8 names"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(load_error(c.text), c.message);
  }
}

TEST(scenario_keys, given_keys_override_the_desk_setup_and_the_rest_stays) {
  // The same base that parse_scenario lays the text over, kept to compare the fields the text does
  // not mention.
  const zelm_sim::scenario desk = zelm_sim::desk_setup();
  const zelm_sim::scenario setup = parse_scenario(R"({
    "status": {"position": 65535, "unread": [1, 2, 255]},
    "description": {"wheel_id": 255},
    "description_reread": {"filter_count": 3},
    "devices": [{"type_id_1": 1, "type_id_2": 2, "serial_number": "Z\u00e9\ud83d\ude00"}]
  })");
  // 65535 is accepted as the unsigned spelling of the 16-bit pattern 0xFFFF, which the signed
  // field holds as -1. The wheel_id of 255 becomes -1 in the same way.
  EXPECT_EQ(setup.status.position, -1);
  EXPECT_EQ(setup.status.report_id, desk.status.report_id);
  // The three unread bytes are one array in the text but two members in the record: the first goes
  // to reserved_5, the other two to reserved_10.
  EXPECT_EQ(setup.status.reserved_5, 1);
  EXPECT_EQ(setup.status.reserved_10[0], 2);
  EXPECT_EQ(setup.status.reserved_10[1], 255);
  EXPECT_EQ(setup.description.wheel_id, -1);
  EXPECT_EQ(setup.description_reread.wheel_id, -1);  // from the first read's
  EXPECT_EQ(setup.description_reread.filter_count, 3);
  EXPECT_EQ(setup.description.filter_count, desk.description.filter_count);
  EXPECT_EQ(setup.motion.homing_ms, desk.motion.homing_ms);
  // The given array stands in place of the desk's list and is not merged with it.
  ASSERT_EQ(setup.devices.size(), 1U);
  const std::wstring serial = setup.devices[0].serial_number;
  const auto unit = [](unsigned code) { return static_cast<wchar_t>(code); };
  // The text spells the last character as two escapes. They stay two units where wchar_t has 2
  // bytes and are joined where it is wider: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600.
  if (sizeof(wchar_t) == 2)
    EXPECT_EQ(serial,
              std::wstring({L'Z', unit(0xe9), unit(0xd83d), unit(0xde00)}));
  else
    EXPECT_EQ(serial, std::wstring({L'Z', unit(0xe9), unit(0x1f600)}));
}

}  // namespace
