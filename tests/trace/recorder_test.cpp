/*
 * Runs the recorder's forwarder against a scripted library inside the test and checks both sides
 * of it: what reaches the library and the caller, and which lines are written. The fake notes each
 * call it gets, while the lines go either to memory or, for the crash test, to a real trace file.
 * The forwarder owns the fake, so each test keeps a reference taken before handing it over and may
 * use it only while the forwarder lives. Each forwarded call is expected as a pair of lines, one
 * naming it beforehand and one with its result.
 */
#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recorder/crash_watch.h"
#include "trace/trace_file.h"

namespace {

// The lines a forwarder writes, kept as their texts.
class captured_lines final : public trace::line_writer {
 public:
  // Hands out the same string each time, emptied, for the forwarder to fill; end_line() then
  // stores a copy. A second begin_line() before end_line() would lose the first text.
  std::string &begin_line() override {
    line_.clear();
    return line_;
  }
  void end_line(trace::line_kind /*kind*/) override { texts_.push_back(line_); }
  [[nodiscard]] const std::vector<std::string> &texts() const { return texts_; }

 private:
  std::string line_;
  std::vector<std::string> texts_;
};

// The lines of the calls made, each after the line that named it before it
// was forwarded: the call lines alone, once each pair is checked.
std::vector<std::string> calls_named_first(const std::vector<std::string> &lines) {
  std::vector<std::string> calls;
  // at + 1 is compared rather than size() - 1, which would wrap round for an empty list. A last
  // line without a partner is skipped here and reported by the check on the size below.
  for (std::size_t at = 0; at + 1 < lines.size(); at += 2) {
    const std::string &named = lines[at];
    const std::string &made = lines[at + 1];
    // Cuts the call's line after its closing bracket: "move_zelm(wheel, 2) = 0" must have been
    // named as "calling: move_zelm(wheel, 2)". If ") = " is not found, npos + 1 is 0, the cut is
    // empty and the check fails.
    EXPECT_EQ(named, "calling: " + made.substr(0, made.find(") = ") + 1));
    calls.push_back(made);
  }
  EXPECT_EQ(lines.size() % 2, 0U) << "a call without its two lines";
  return calls;
}

// A real library stand-in: answers with fixed bytes and scripted results,
// and keeps every argument it was given.
struct fake_library final : recorder::wheel_library {
  wchar_t serial[8] = L"S-1";
  wheel_info entry{0x1a5c, 3, serial, nullptr};
  int handle_storage = 0;
  // An address to tell handles apart by, not a wheel: the fake only compares it and never reads
  // through it.
  wheel_handle handle = reinterpret_cast<wheel_handle>(&handle_storage);
  std::int32_t next_result = 0;
  std::vector<std::string> seen;
  std::function<void()> during;  // run inside each call that answers

  static std::string yes_no(bool yes) { return yes ? "1" : "0"; }

  // The call is noted before during runs, so it is kept whatever during does, and next_result is
  // read afterwards, so during could still change the answer.
  std::int32_t answer(const std::string &call) {
    seen.push_back(call);
    if (during) during();
    return next_result;
  }

  // Does not go through answer(): during is not run, and the list is returned whatever next_result
  // says.
  wheel_info *enumerate_wheels() override {
    seen.emplace_back("enumerate_wheels");
    return &entry;
  }
  std::int32_t wheels_free_enumeration(wheel_info *head) override {
    return answer("free " + yes_no(head == &entry));
  }
  wheel_handle open_zelm(std::uint16_t one, std::uint16_t two,
                         const wchar_t *serial_number) override {
    // Compares the serial's address, not its letters, to show that the program's own pointer came
    // through and not a copy of the string. The scripted result is dropped, as opening answers
    // with a handle.
    answer("open " + std::to_string(one) + " " + std::to_string(two) + " " +
           yes_no(serial_number == serial));
    return handle;
  }
  std::int32_t close_zelm(wheel_handle /*wheel*/) override { return answer("close"); }
  std::int32_t exit_zelm() override { return answer("exit"); }
  std::int32_t get_zelm_status(wheel_handle wheel,
                               wheel_status *status) override {
    // Fills the record even when next_result is a failure, so the test can see that the forwarder
    // passes the bytes on and decides by itself whether to write them down.
    if (status != nullptr) std::memset(status, 0xA5, sizeof *status);
    return answer("status " + yes_no(wheel == handle));
  }
  std::int32_t get_zelm_description(wheel_handle /*wheel*/,
                                    wheel_description *description) override {
    if (description != nullptr) {
      std::memset(description, 0, sizeof *description);
      description->filter_count = 2;
    }
    return answer("description");
  }
  std::int32_t clear_error_zelm(wheel_handle /*wheel*/) override {
    return answer("clear");
  }
  std::int32_t home_zelm(wheel_handle /*wheel*/) override { return answer("home"); }
  std::int32_t move_zelm(wheel_handle /*wheel*/, std::int32_t position) override {
    return answer("move " + std::to_string(position));
  }
  std::int32_t read_wheel_names_zelm(wheel_handle /*wheel*/,
                                     wheel_name_table *names) override {
    return answer("wheel names " + yes_no(names != nullptr));
  }
  std::int32_t read_filter_names_zelm(wheel_handle /*wheel*/, std::uint8_t letter,
                                      filter_name_table *names) override {
    // Nine letters without a closing zero: they fill the name's whole slot, so the recorder must
    // stop at the slot's width and not look for an end.
    if (names != nullptr) std::memcpy(names->names[0], "NINECHARS", 9);
    return answer("filter names " + std::to_string(letter));
  }
};

// One session in order, as the marks depend on what came before: the list gives the serial, the
// open gives the handle, the description gives the range of positions, and the close and the first
// free make later calls wrong. Every result must come back as scripted, marked or not.
TEST(recorder, forwards_every_call_unchanged_and_marks_what_breaks_the_contract) {
  auto owned = std::make_unique<fake_library>();
  // Taken before the pointer is moved away; the move hands over ownership but leaves the object
  // where it is.
  fake_library &real = *owned;
  captured_lines lines;
  recorder::forwarder rec(
      std::move(owned), &lines);

  wheel_info *const list = rec.enumerate_wheels();
  EXPECT_EQ(list, &real.entry);
  const wheel_handle wheel =
      rec.open_zelm(list->type_id_1, list->type_id_2, list->serial_number);
  EXPECT_EQ(wheel, real.handle);

  wheel_status status;
  // A result above zero is still followed by the status in the trace, while -3 below is written
  // without one, though the fake fills the record both times.
  real.next_result = 7;
  EXPECT_EQ(rec.get_zelm_status(wheel, &status), 7);
  wheel_status expected_bytes;
  std::memset(&expected_bytes, 0xA5, sizeof expected_bytes);
  EXPECT_EQ(std::memcmp(&status, &expected_bytes, sizeof status), 0);
  real.next_result = -3;
  EXPECT_EQ(rec.get_zelm_status(wheel, &status), -3);
  real.next_result = 0;
  wheel_description description;
  EXPECT_EQ(rec.get_zelm_description(wheel, &description), 0);

  // Broken calls still reach the real library, as they are.
  int stray = 0;
  // The address of a local variable, which the library never gave out as a handle; the trace calls
  // it unknown.
  auto *const unknown = reinterpret_cast<wheel_handle>(&stray);
  real.next_result = 5;
  EXPECT_EQ(rec.get_zelm_status(unknown, &status), 5);
  EXPECT_EQ(rec.move_zelm(wheel, 3), 5);  // the description said 2
  EXPECT_EQ(rec.read_wheel_names_zelm(wheel, nullptr), 5);
  filter_name_table names{};
  EXPECT_EQ(rec.read_filter_names_zelm(wheel, 'B', &names), 5);
  real.next_result = 0;
  // 2 is the last position the description allows, so this move carries no mark where the move to
  // 3 did.
  EXPECT_EQ(rec.move_zelm(wheel, 2), 0);
  rec.close_zelm(wheel);
  EXPECT_EQ(rec.home_zelm(wheel), 0);
  rec.exit_zelm();
  rec.wheels_free_enumeration(list);
  // The second free is forwarded like the first, and only its line is marked.
  rec.wheels_free_enumeration(list);

  // The fake's side: 6748 is 0x1a5c, 66 is the letter 'B', and a 1 or 0 after a name says whether
  // the pointer was the expected one, or for the wheel names whether there was a record at all.
  EXPECT_EQ(real.seen,
            (std::vector<std::string>{
                "enumerate_wheels", "open 6748 3 1", "status 1", "status 1",
                "description", "status 0", "move 3", "wheel names 0",
                "filter names 66", "move 2", "close", "home", "exit", "free 1",
                "free 1"}));
  // Two bytes of 0xA5 make 0xA5A5, 42405, which as a signed 16-bit number is 42405 - 65536 =
  // -23131; a single byte is 165.
  const std::string a5 =
      "report_id=-23131 homed=165 homing=165 moving=165 position=-23131 "
      "error=-23131 unread=a5,a5,a5";
  const std::string description_line =
      "get_zelm_description(wheel) = 0 -> report_id=0 firmware_major=0 "
      "firmware_minor=0 firmware_revision=0 filter_count=2 wheel_id=0x00 "
      "centering_offset=0 unread=00,00,00";
  // A raw string, so each \x00 is four characters of text, as the trace spells a zero byte. Seven
  // such names follow the first one, from the table the test zeroed.
  const std::string nul9 = R"("\x00\x00\x00\x00\x00\x00\x00\x00\x00")";
  EXPECT_EQ(calls_named_first(lines.texts()),
            (std::vector<std::string>{
                R"(enumerate_wheels() = list -> {0x1a5c, 0x0003, L"S-1"})",
                R"(open_zelm(0x1a5c, 0x0003, L"S-1") = wheel)",
                "get_zelm_status(wheel) = 7 -> " + a5,
                "get_zelm_status(wheel) = -3",
                description_line,
                "get_zelm_status(unknown) = 5 -> " + a5 +
                    " !! not the open wheel",
                "move_zelm(wheel, 3) = 5 !! position out of range",
                "read_wheel_names_zelm(wheel) = 5 !! null record",
                "read_filter_names_zelm(wheel, 'B') = 5 -> \"NINECHARS\" " +
                    nul9 + " " + nul9 + " " + nul9 + " " + nul9 + " " + nul9 +
                    " " + nul9 + " " + nul9,
                "move_zelm(wheel, 2) = 0",
                "close_zelm(wheel) = 0",
                "home_zelm(wheel) = 0 !! wheel closed",
                "exit_zelm() = 0",
                "wheels_free_enumeration(list) = 0",
                "wheels_free_enumeration(list) = 0 !! list already freed",
            }));
}

// With no library behind it the forwarder answers null for pointers and -1 for results, but still
// writes both lines and checks the contract: no list was given, so any serial is not the list's
// own.
TEST(recorder, a_library_that_cannot_be_used_answers_as_one_with_no_wheel) {
  captured_lines lines;
  recorder::forwarder rec(
      std::make_unique<recorder::no_library>(), &lines);
  EXPECT_EQ(rec.enumerate_wheels(), nullptr);
  EXPECT_EQ(rec.open_zelm(1, 2, L"X"), nullptr);
  wheel_status status{};
  EXPECT_EQ(rec.get_zelm_status(nullptr, &status), -1);
  EXPECT_EQ(rec.exit_zelm(), -1);
  EXPECT_EQ(calls_named_first(lines.texts()), (std::vector<std::string>{
                       "enumerate_wheels() = null",
                       R"(open_zelm(0x0001, 0x0002, L"X") = null !! serial is not the list's own string)",
                       "get_zelm_status(null) = -1 !! not the open wheel",
                       "exit_zelm() = -1"}));
}

// The text of each line of a trace file, without its time stamp.
std::vector<std::string> texts_of(const std::string &path) {
  std::ifstream file(path);
  std::vector<std::string> texts;
  // Keeps what follows the first space. A line without a space is kept whole, since npos + 1 is 0,
  // and a file that cannot be opened gives no lines.
  for (std::string line; std::getline(file, line);)
    texts.push_back(line.substr(line.find(' ') + 1));
  return texts;
}

TEST(recorder, a_crash_inside_a_call_is_named_with_that_call) {
  const std::string path = testing::TempDir() + "zelm_recorder_crash.log";
  // Removes what an earlier run may have left, so that only this run's lines can be compared.
  static_cast<void>(std::remove(path.c_str()));
  {
    // The forwarder is given pointers to the file and the watch, so both are declared before it
    // and outlive it. The block ends before the file is read, so all three are gone by then.
    trace::trace_file file(path, "test");
    recorder::crash_watch watch(file);
    auto owned = std::make_unique<fake_library>();
    fake_library &real = *owned;
    recorder::forwarder rec(
        std::move(owned), &file, &watch);
    // What the crash's handler does, inside the call and after it.
    real.during = [&] { watch.crashed("signal SIGSEGV"); };
    int stray = 0;
    EXPECT_EQ(rec.move_zelm(reinterpret_cast<wheel_handle>(&stray), 2), 0);
    // Cleared so that exit_zelm() below runs without a crash of its own.
    real.during = nullptr;
    // No call is under way here, so nothing is written: the expected lines hold no SIGBUS. The
    // SIGSEGV line stands between the naming of its call and the result, since it was reported
    // while the library was still answering.
    watch.crashed("signal SIGBUS");
    EXPECT_EQ(rec.exit_zelm(), 0);
  }
  EXPECT_EQ(texts_of(path), (std::vector<std::string>{
                                "calling: move_zelm(unknown, 2)",
                                "crash: move_zelm(unknown, 2): signal SIGSEGV",
                                "move_zelm(unknown, 2) = 0 !! not the open wheel",
                                "calling: exit_zelm()", "exit_zelm() = 0"}));
  static_cast<void>(std::remove(path.c_str()));
}

TEST(recorder, a_library_given_up_gets_no_more_calls_and_they_fail) {
  auto owned = std::make_unique<fake_library>();
  fake_library &real = *owned;
  captured_lines lines;
  recorder::forwarder rec(
      std::move(owned), &lines);
  EXPECT_EQ(rec.enumerate_wheels(), &real.entry);
  rec.give_up("library 'x.so' leads back into the recorder");
  EXPECT_TRUE(rec.given_up());
  EXPECT_EQ(rec.enumerate_wheels(), nullptr);
  // Called on the library itself, past the forwarder, so it leaves no lines; the -1 shows that
  // real() no longer leads to the fake, whose next_result is 0.
  EXPECT_EQ(rec.real().exit_zelm(), -1);
  // Only the call from before the giving up arrived. Reading the fake here needs the forwarder to
  // keep the library it gave up for as long as it lives itself.
  EXPECT_EQ(real.seen, std::vector<std::string>{"enumerate_wheels"});
  // Calls after the giving up are still named and written, now with the failed answer, and the
  // reason stands on a line of its own between them. That line has no partner, so the texts are
  // compared directly and not through calls_named_first().
  EXPECT_EQ(lines.texts(), (std::vector<std::string>{
                       "calling: enumerate_wheels()",
                       R"(enumerate_wheels() = list -> {0x1a5c, 0x0003, L"S-1"})",
                       R"(no library: "library 'x.so' leads back into the recorder")",
                       "calling: enumerate_wheels()",
                       "enumerate_wheels() = null"}));
}

}  // namespace
