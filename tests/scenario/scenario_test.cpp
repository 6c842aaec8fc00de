/*
 * Checks how a JSON scenario becomes a setup, and the message a scenario_error carries when it
 * cannot. Most tests pass text to parse_scenario through load_error and compare the whole message,
 * so both the path to the key and the wording are fixed here. The file tests go through
 * load_scenario_file with real paths, and those that need pipes, sparse files or signals are built
 * for POSIX only. The tests that load successfully look into the setup: bytes kept whole, answers
 * that hold for runs of calls, and given keys laid over the desk setup.
 */
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "simulator/desk_setup.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/outside/interrupted_wait.h"
#endif

// The highest character code a serial number takes, as the messages show it.
#if defined(_WIN32)
#define ZELM_TEST_HIGHEST_CODE "65535"
#else
// The value is 0x10FFFF, the last Unicode code point, while Windows stops at 0xFFFF, one UTF-16
// unit. It is a string literal so that the tables below can join it to the text around it.
#define ZELM_TEST_HIGHEST_CODE "1114111"
#endif

namespace {

using simulator::load_scenario_file;
using simulator::parse_scenario;
using scenario::scenario_error;

// The message parse_scenario throws for `text`, or "" when it loads.
std::string load_error(const std::string &text) {
  // The setup is dropped, as only the failure is of interest. An exception other than
  // scenario_error is not caught and fails the test.
  try {
    parse_scenario(text);
  } catch (const scenario_error &error) {
    return error.what();
  }
  return "";
}

std::string repeated(const std::string &part, std::size_t times) {
  std::string whole;
  for (std::size_t count = 0; count < times; ++count) whole += part;
  return whole;
}

// `position` is only the start of the expected message, as the parser's own words follow it.
struct syntax_case {
  const char *text;
  const char *position;
};

TEST(scenario_syntax, names_line_and_column_without_the_parser_tag) {
  // Lines and columns count from 1 and point at the character that cannot be taken. In the first
  // row `tru` fills columns 16 to 18, so the brace at 19 is named. In the third the tab counts as
  // one column, which puts the second comma at 16. Where the input ends too soon, the column is
  // one past the last character.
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
    // A search that may only match at index 0 is a test of how the message starts.
    EXPECT_EQ(message.rfind(c.position, 0), 0U) << message;
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
    // The parser's own tag and position must be gone, or the message would give the place twice.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    EXPECT_EQ(message.find("parse error at"), std::string::npos) << message;
  }
}

TEST(scenario_file, a_missing_file_is_named_in_the_message) {
  const std::string path = "/nonexistent-folder/wheel.json";
  try {
    load_scenario_file(path);
    FAIL() << "loaded a missing file";
  } catch (const scenario_error &error) {
    // Only the start is compared; the system's reason after "cannot open: " is left open.
    EXPECT_EQ(std::string(error.what())
                  .rfind("scenario '" + path + "': cannot open: ", 0),
              0U)
        << error.what();
  }
}

#if !defined(_WIN32)

// A scratch folder of the test's own, removed with what it holds.
class scratch_folder {
 public:
  scratch_folder() {
    // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array and
    // not a literal.
    char pattern[] = "/tmp/zelm-scenario-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  scratch_folder(const scratch_folder &) = delete;
  scratch_folder &operator=(const scratch_folder &) = delete;
  ~scratch_folder() {
    // Every name handed out is tried, and a name the test did not create fails harmlessly. The
    // files have to go before the folder, as rmdir refuses one that still holds something.
    for (const auto &name : made_) static_cast<void>(::unlink(name.c_str()));
    static_cast<void>(::rmdir(path_.c_str()));
  }
  std::string file(const std::string &name) {
    // Only notes the path for removal and creates nothing: the caller makes a file, a FIFO or
    // nothing there.
    made_.push_back(path_ + "/" + name);
    return made_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> made_;
};

std::string file_error(const std::string &path) {
  try {
    load_scenario_file(path);
  } catch (const scenario_error &error) {
    return error.what();
  }
  return "";
}

TEST(scenario_file, what_is_not_a_whole_file_or_a_fed_pipe_is_refused_at_once) {
  scratch_folder folder;
  const std::string fifo = folder.file("no-writer");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = folder.file("huge.json");
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte past the limit: 64 MiB is 67,108,864 bytes, and the file gets 67,108,865. ftruncate
    // sets the length without writing them.
    ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);
    ::close(fd);
  }
  // This path is not created, so opening it fails. Its newline and escape character show that the
  // message writes such bytes as \x0a and \x1b and stays on one line.
  const std::string odd = folder.file("new\nline\x1b.json");
  // The paths with no writer or no end, the FIFO and /dev/zero, would keep a loader that simply
  // read them waiting or reading on.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {fifo, "scenario '" + fifo + "': a pipe with no writer"},
      {"/tmp", "scenario '/tmp': not a regular file or a pipe"},
      {"/dev/zero", "scenario '/dev/zero': not a regular file or a pipe"},
      {huge, "scenario '" + huge + "': larger than 64 MiB"},
      {odd, "scenario '" + odd.substr(0, odd.find('\n')) +
                "\\x0aline\\x1b.json': cannot open: No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_error(c.path), c.message);
  }
}

// The standard descriptor a path is open on, or -1.
int standard_descriptor_of(const std::string &path) {
  for (int fd = 0; fd <= 2; ++fd) {
    // readlink adds no terminating NUL. The zeroed buffer, with one byte kept back from the call,
    // supplies it for the comparison.
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // Where /proc is missing, or the descriptor is closed, readlink fails and the loop moves on,
    // so the answer can end as -1.
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        path == target)
      return fd;
  }
  return -1;
}

TEST(scenario_file,
     a_pipe_with_a_writer_is_read_to_its_end_off_the_standard_descriptors) {
  scratch_folder folder;
  const std::string fifo = folder.file("fed");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read and write ends at once, so that the loader finds a writer.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string text = R"({"open_fails": true})";
  // The text has to be in the pipe before the feeder starts, because the feeder takes an empty
  // pipe as the sign that the loader has read it.
  ASSERT_EQ(::write(writer, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  // With standard input closed, the next file opened would take descriptor 0.
  const int saved_input = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ::close(STDIN_FILENO);
  // From here until the feeder is joined and standard input put back, nothing may return early. An
  // ASSERT would leave descriptor 0 closed and destroy a thread still joinable, which ends the
  // program.
  int seen_on = -1;
  std::thread feeder([&] {
    // Once the loader has taken the text it waits for the end: look at the
    // standard descriptors then, and end the pipe.
    int left = 1;
    // FIONREAD stores the number of bytes still waiting in `left`. It starts at 1 so that the loop
    // is entered, and a failing ioctl ends it too.
    while (left > 0 && ::ioctl(writer, FIONREAD, &left) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The look comes before the close: once the write end is gone the loader can finish and close
    // its own descriptor, and there would be nothing to find.
    seen_on = standard_descriptor_of(fifo);
    ::close(writer);
  });
  std::string message;
  bool open_fails = false;
  try {
    open_fails = load_scenario_file(fifo).open_fails;
  } catch (const scenario_error &error) {
    message = error.what();
  }
  // The join makes `seen_on` readable here without a lock, since the feeder has finished writing
  // it.
  feeder.join();
  ::dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  EXPECT_EQ(message, "");
  EXPECT_TRUE(open_fails);
  EXPECT_EQ(seen_on, -1) << "the scenario took a standard descriptor";
}

TEST(scenario_file, an_interrupt_ends_the_wait_for_a_writer_that_never_writes) {
  scratch_folder folder;
  const std::string fifo = folder.file("silent");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  std::string message;
  {
    // Built on the thread that loads, so the signals reach the one that waits. It also closes
    // `writer`. A loader that ignored the signals would meet the end of an empty pipe and give
    // another message, so the test fails and does not hang.
    const zelm_test::interrupted_wait signals(writer);
    message = file_error(fifo);
  }
  EXPECT_EQ(message, "scenario '" + fifo +
                         "': interrupted while waiting for the pipe's writer");
}

#endif

// `message` is the whole text: the path to the key, a colon and the reason. A fault of the
// outermost value has no path, as in "expected an object".
struct key_case {
  const char *text;
  const char *message;
};

// The integer ranges for status and description span both the signed and the unsigned reading of a
// field: 16 bits take -32768 to 65535 and 8 bits take -128 to 255. Each row sits just outside its
// range or has the wrong type, so moving a limit shows up here.
TEST(scenario_keys, a_key_or_value_that_does_not_fit_is_named_by_its_path) {
  // The largest count depends on the call it starts from, as a run may not pass call
  // 18446744073709551615. From call 5 that leaves 18446744073709551611 calls, from call 2 it
  // leaves 18446744073709551614, and from the last call just 1. Runs may not overlap either: "5"
  // with a count of 3 covers calls 5, 6 and 7, so a separate "7" is refused. Sorted as text "10"
  // would come before "9", but the run 9 to 10 is taken first and "10" gets the blame.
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
       "description.wheel_id: expected a single-byte character or a byte "
       "from -128 to 255"},
      // One wording for every wheel_id that does not fit.
      {R"({"description": {"wheel_id": "\u00e9"}})",
       "description.wheel_id: expected a single-byte character or a byte "
       "from -128 to 255"},
      {R"({"description": {"wheel_id": 300}})",
       "description.wheel_id: expected a single-byte character or a byte "
       "from -128 to 255"},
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
       "motion.homing_reads: expected a number of reads from 0 to "
       "2147483647, or \"forever\""},
      {R"({"motion": {"moving_reads": -1}})",
       "motion.moving_reads: expected a number of reads from 0 to "
       "2147483647, or \"forever\""},
      {R"({"motion": {"time_scale": -1}})",
       "motion.time_scale: expected a number of 0 or more"},
      {R"({"results": {"open_zelm": {"1": 0}}})",
       "results.open_zelm: not scripted here: its result comes from "
       "open_fails"},
      {R"({"results": {"enumerate_wheels": {}}})",
       "results.enumerate_wheels: not scripted here: its result comes from "
       "devices"},
      {R"({"results": {"move": {"1": 0}}})", "results.move: unknown operation"},
      {R"({"results": {"move_zelm": {"0": 0}}})",
       "results.move_zelm.0: expected a call number from 1 to "
       "18446744073709551615"},
      {R"({"results": {"move_zelm": {"18446744073709551616": 1}}})",
       "results.move_zelm.18446744073709551616: expected a call number from 1 "
       "to 18446744073709551615"},
      {R"({"results": {"move_zelm": {"1": {"status": {}}}}})",
       "results.move_zelm.1.status: unknown key"},
      {R"({"results": {"get_zelm_status": {"5": {"count": 0}}}})",
       "results.get_zelm_status.5.count: expected an integer from 1 to "
       "18446744073709551611"},
      {R"({"results": {"home_zelm": {"2": {"count": -1}}}})",
       "results.home_zelm.2.count: expected an integer from 1 to "
       "18446744073709551614"},
      {R"({"results": {"home_zelm": {"2": {"count": 1.5}}}})",
       "results.home_zelm.2.count: expected an integer from 1 to "
       "18446744073709551614"},
      // A run may reach the highest call number, not pass it.
      {R"({"results": {"close_zelm": {"18446744073709551615": {"count": 2}}}})",
       "results.close_zelm.18446744073709551615.count: expected an integer "
       "from 1 to 1"},
      {R"({"results": {"get_zelm_status": {"5": {"count": 3}, "7": -1}}})",
       "results.get_zelm_status.7: expected a call number past the run of "
       "calls 5 to 7"},
      // Runs are taken in the order of their calls, not of their keys' text.
      {R"({"results": {"move_zelm": {"10": {"count": 5}, "9": {"count": 2}}}})",
       "results.move_zelm.10: expected a call number past the run of calls 9 "
       "to 10"},
      {R"({"results": {"get_zelm_status": {"2": {"status": {"homing": 256}}}}})",
       "results.get_zelm_status.2.status.homing: expected an integer from "
       "-128 to 255"},
      {R"({"results": {"read_filter_names_zelm": {"1": {"names": [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]]}}}})",
       "results.read_filter_names_zelm.1.names[0]: expected a name of up to 9 "
       "bytes (text or an array of bytes), or null"},
      {R"({"results": {"move_zelm": {"2": 2147483648}}})",
       "results.move_zelm.2: expected an integer from -2147483648 to "
       "2147483647"},
      {R"({"wheel_names": ["Broad", "TENLETTERS"]})",
       "wheel_names[1]: expected a name of up to 9 bytes (text or an array "
       "of bytes), or null"},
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

TEST(scenario_keys, a_call_number_spelt_otherwise_than_in_plain_digits_says_so) {
  // These fail by their spelling, even "-1", while "0" and 18446744073709551616 in the table above
  // are plain digits and get the message about the range. The last key is a digit to Unicode but
  // not one of 0 to 9.
  for (const char *key : {"01", "+1", " 1", "1 ", "", "-1", "1e3", "0x1",
                          "\u0661"}) {
    SCOPED_TRACE(key);
    const std::string message =
        load_error(std::string(R"({"results": {"home_zelm": {")") + key +
                   R"(": 1}}})");
    // Cuts the path off at the first ": ", which no key here contains. The key's own text is thus
    // taken from the message, and only the path before it and the reason after it are checked.
    const std::string shown = message.substr(0, message.find(": "));
    EXPECT_EQ(message, shown + ": a call number is written in decimal digits "
                               "without a leading zero");
    EXPECT_EQ(shown.rfind("results.home_zelm.", 0), 0U) << message;
  }
}

// Input a hostile or careless hand writes: each gets one message that says
// what is wrong, whole and on one line, quoting a short prefix of the input.
TEST(scenario_input, every_unusable_text_gets_its_one_whole_message) {
  using namespace std::string_literals;
  // `text` is a std::string because some rows hold a NUL byte, where a C string would end; the `s`
  // suffix keeps what follows it. In the row with two devices the empty first one lacks its keys,
  // yet the duplicate in the second is reported, so duplicates are found before keys are checked
  // for fit.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"status": {"position": 1e400}})",
       "line 1, column 25: number too large: 1e400"},
      {R"({"motion": {"time_scale": -1e999}})",
       "line 1, column 27: number too large: -1e999"},
      // What it echoes, a short prefix.
      {R"({"status": {"error": )" + std::string(400, '9') + "}}",
       "line 1, column 22: number too large: " + std::string(200, '9') + "..."},
      {R"({"open_fails": false, "open_fails": true})",
       "open_fails: duplicate key"},
      {R"({"status": {"homed": 1, "homing": 0, "homed": 1}})",
       "status.homed: duplicate key"},
      {R"({"devices": [{}, {"type_id_1": 1, "type_id_1": 1}]})",
       "devices[1].type_id_1: duplicate key"},
      {R"({"ab\u0000cd": 1})", R"(ab\x00cd: unknown key)"},
      {R"({"devices": [{"type_id_1": 1, "type_id_2": 2, "serial_number": "AB\u0000CD"}]})",
       "devices[0].serial_number: expected a string without NUL characters, "
       "an array of character codes from 1 to " ZELM_TEST_HIGHEST_CODE
       ", or null"},
      {R"({"devices": [{"type_id_1": 1, "type_id_2": 2, "serial_number": [65, 0]}]})",
       "devices[0].serial_number[1]: expected a string without NUL "
       "characters, an array of character codes from 1 "
       "to " ZELM_TEST_HIGHEST_CODE ", or null"},
      {R"({"line\nbreak": 1})", R"(line\x0abreak: unknown key)"},
      {R"({"\u001b[2J": 2})", R"(\x1b[2J: unknown key)"},
      {R"({"st\"at'us": 1})", R"(st\"at\'us: unknown key)"},
      {"\xff{}", R"(line 1, column 1: syntax error while parsing value - )"
                 R"(invalid literal; last read: '\xff')"},
      {"{\"x\": \x1b}", R"(line 1, column 7: syntax error while parsing )"
                        R"(value - invalid literal; last read: '\"x\": \x1b')"},
      // A NUL byte would end the text early, whatever follows it.
      {"{\"open_fails\": true}\0not JSON"s, "line 1, column 21: a NUL byte"},
      {"{\"open_fails\":\n\0 true}"s, "line 2, column 1: a NUL byte"},
      {R"({"x": )" + std::string(100, '[') + std::string(100, ']') + "}",
       "x" + repeated("[0]", 63) + ": nested more than 64 deep"},
      // Columns count characters, not bytes.
      {"{\"\xc3\xa9\xc3\xa9\": tru}",
       "line 1, column 11: syntax error while parsing value - invalid "
       "literal; last read: '\\\"\xc3\xa9\xc3\xa9\\\": tru}'"},
  };
  // In the nesting row the outer object is level 1 and the array at "x" level 2, so 63 steps of
  // [0] lead to level 65, the first past 64. In the last row the fault is at column 11, though it
  // is the 13th byte, because each accented letter takes two.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(load_error(c.text), c.message);
  }
}

TEST(scenario_input, what_can_be_kept_is_kept_whole) {
  const scenario::setup setup = parse_scenario(R"({
    "description": {"wheel_id": "\u0000"},
    "wheel_names": ["A\u0000B", [76, 0, 255, 1, 2, 3, 4, 5, 6]],
    "results": {"move_zelm": {"18446744073709551615": 7,
                              "9999999999999999999": 8}}
  })");
  EXPECT_EQ(setup.description.wheel_id, 0);
  ASSERT_EQ(setup.wheel_names.size(), 2U);
  // The length is given because a string built from the literal alone would stop at the NUL and
  // hold only "A".
  EXPECT_EQ(setup.wheel_names[0], std::string("A\0B", 3));
  EXPECT_EQ(setup.wheel_names[1],
            std::string("L\0\xff\x01\x02\x03\x04\x05\x06", 9));
  const auto &moves = setup.results[zelm_operation_move_zelm];
  // Both call numbers are above the largest signed 64-bit value, so a signed type on the way would
  // spoil them.
  EXPECT_EQ(moves.at(18446744073709551615U).result, 7);
  EXPECT_EQ(moves.at(9999999999999999999U).result, 8);
}

TEST(scenario_results, a_count_makes_an_answer_hold_for_a_run_of_calls) {
  const scenario::setup setup = parse_scenario(R"({
    "results": {
      "get_zelm_status": {"5": {"status": {"homing": 1}, "count": 1000000},
                          "1000005": -1, "1000006": {"count": 2}},
      "exit_zelm": {"18446744073709551614": {"result": 3, "count": 2}}
    }
  })");
  const auto &reads = setup.results[zelm_operation_get_zelm_status];
  // The run starts at 5 and has 1,000,000 calls, so its last is 5 + 1000000 - 1 = 1000004. The
  // answer with -1 follows directly at 1000005, which shows that neighbouring runs may touch.
  for (const std::uint64_t call : {5ULL, 6ULL, 1000004ULL})
    EXPECT_TRUE(reads.at(call).status) << call;
  EXPECT_EQ(reads.at(1000005).result, -1);
  // The second call of the run 1000006 to 1000007. Its answer gives only a count, so the result is
  // 0.
  EXPECT_EQ(reads.at(1000007).result, 0);
  // Calls before the first run and after the last have no entry, and the lookup must not fall back
  // on the nearest one.
  for (const std::uint64_t call : {1ULL, 4ULL, 1000008ULL})
    EXPECT_EQ(reads.find(call), reads.end()) << call;
  const auto &exits = setup.results[zelm_operation_exit_zelm];
  // The run of two starts at 18446744073709551614 and ends on the highest call number. One past
  // its end would wrap to 0, so a bound kept that way would lose this call.
  EXPECT_EQ(exits.at(18446744073709551615U).result, 3);
  EXPECT_EQ(exits.find(18446744073709551613U), exits.end());
}

TEST(scenario_results, each_answer_key_is_taken_for_its_operations_only) {
  // Each value is one its key accepts, so an operation that knows the key loads without a message
  // and only an unknown key can fail.
  const struct {
    const char *key;
    const char *value;
    std::vector<zelm_operation> operations;  // none: every operation
  } keys[] = {
      {"result", "0", {}},
      {"count", "1", {}},
      {"status", "{}", {zelm_operation_get_zelm_status}},
      {"description", "{}", {zelm_operation_get_zelm_description}},
      {"names", "[]",
       {zelm_operation_read_wheel_names_zelm,
        zelm_operation_read_filter_names_zelm}},
      {"motion_ms", "0", {zelm_operation_home_zelm, zelm_operation_move_zelm}},
  };
  // Goes through the whole enumeration, so an operation added to it is checked against the table
  // as well.
  for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
    const auto op = static_cast<zelm_operation>(index);
    // These two take no scripted answers at all; their refusals are in the table of keys above.
    if (op == zelm_operation_enumerate_wheels || op == zelm_operation_open_zelm)
      continue;
    const std::string name = zelm_operation_name(op);
    for (const auto &given : keys) {
      SCOPED_TRACE(name + " " + given.key);
      const bool taken =
          given.operations.empty() ||
          std::find(given.operations.begin(), given.operations.end(), op) !=
              given.operations.end();
      // For move_zelm and "names" the text is {"results": {"move_zelm": {"1": {"names": []}}}},
      // and the message expected is "results.move_zelm.1.names: unknown key".
      EXPECT_EQ(load_error(R"({"results": {")" + name + R"(": {"1": {")" +
                           given.key + "\": " + given.value + "}}}}"),
                taken ? ""
                      : "results." + name + ".1." + given.key + ": unknown key");
    }
  }
}

TEST(scenario_keys, given_keys_override_the_desk_setup_and_the_rest_stays) {
  const scenario::setup desk = simulator::desk_setup();
  const scenario::setup setup = parse_scenario(R"({
    "status": {"position": 65535, "unread": [1, 2, 255]},
    "description": {"wheel_id": 255},
    "description_reread": {"filter_count": 3},
    "devices": [{"type_id_1": 1, "type_id_2": 2, "serial_number": "Z\u00e9\ud83d\ude00"}]
  })");
  // 65535 is kept as the same 16 bits in a signed field, which reads as 65535 - 65536 = -1. In the
  // same way the wheel_id of 255 below reads as 255 - 256 = -1.
  EXPECT_EQ(setup.status.position, -1);
  EXPECT_EQ(setup.status.report_id, desk.status.report_id);
  // The three bytes of "unread" are spread in order over reserved_5 and the two bytes of
  // reserved_10.
  EXPECT_EQ(setup.status.reserved_5, 1);
  EXPECT_EQ(setup.status.reserved_10[0], 2);
  EXPECT_EQ(setup.status.reserved_10[1], 255);
  EXPECT_EQ(setup.description.wheel_id, -1);
  EXPECT_EQ(setup.description_reread.wheel_id, -1);  // from the first read's
  EXPECT_EQ(setup.description_reread.filter_count, 3);
  // The count of 3 belongs to the reread alone and must not leak back into the first description.
  EXPECT_EQ(setup.description.filter_count, desk.description.filter_count);
  EXPECT_EQ(setup.motion.homing_ms, desk.motion.homing_ms);
  ASSERT_EQ(setup.devices.size(), 1U);
  const std::wstring serial = setup.devices[0].serial_number;
  // Both branches below are compiled on every platform, and 0x1f600 does not fit a two-byte
  // wchar_t. The cast keeps the braces from rejecting it as narrowing.
  const auto unit = [](unsigned code) { return static_cast<wchar_t>(code); };
  if (sizeof(wchar_t) == 2)
    EXPECT_EQ(serial,
              std::wstring({L'Z', unit(0xe9), unit(0xd83d), unit(0xde00)}));
  else
    EXPECT_EQ(serial, std::wstring({L'Z', unit(0xe9), unit(0x1f600)}));
}

}  // namespace
