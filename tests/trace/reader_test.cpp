// A trace read as a stream: its line ends, its runs, and what the reader
// refuses of a file that is not a trace.
#include "trace/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace trace;

// Bytes given a few at a time, so that lines cross the reads.
class text_source final : public byte_source {
 public:
  // A piece of 0 would make every read return 0, which read() otherwise returns at the end of the
  // text, so piece must be at least 1.
  explicit text_source(std::string text, std::size_t piece = 7)
      : text_(std::move(text)), piece_(piece) {}
  std::size_t read(char *into, std::size_t room) override {
    // The smallest of the caller's room, the piece and what is left. at_ grows only by sizes
    // capped here, so it never passes the end of the text and the subtraction cannot wrap; once
    // all is given, the size is 0.
    const std::size_t size = std::min({room, piece_, text_.size() - at_});
    text_.copy(into, size, at_);
    at_ += size;
    return size;
  }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The text of a run's first line, without time stamp or line end: each test puts its own before
// and after it, so that it can choose the clock and the line ends.
std::string header() {
  return
    "run: format=2 writer=simulator version=1.0.0 pid=7 "
    "date=2026-12-22T10:06:10+01:00 platform=\"Linux\" program=\"/bin/p\" "
    "library=\"/lib/l.so\" library_version=\"1.0.0\" shared=no";
}

// kinds and runs grow together, one entry for each line read, so the same index in both speaks of
// the same line. cut stays 0 when the last line was finished.
struct read_lines {
  std::vector<line_kind> kinds;
  std::vector<std::uint64_t> runs;
  std::uint64_t cut = 0;
};

// Reads to the end and keeps what the reader said on the way. run() is asked right after next(),
// so it is the run of the line just returned, and cut_line() only once next() has given null, when
// the last line has been seen. A trace_error passes through to the caller.
read_lines read_all(const std::string &text, std::size_t piece = 7) {
  text_source source(text, piece);
  reader lines(source);
  read_lines out;
  while (const line *read = lines.next()) {
    out.kinds.push_back(read->kind);
    out.runs.push_back(lines.run());
  }
  out.cut = lines.cut_line();
  return out;
}

// The message the reader refuses the text with. Text that reads to its end gives a phrase no test
// expects, so a missing refusal shows up as a mismatch; an exception of another type is not caught
// and fails the test.
std::string failure_of(const std::string &text) {
  try {
    read_all(text);
  } catch (const trace_error &error) {
    return error.what();
  }
  return "read as a trace";
}

TEST(trace_reader, line_ends_a_byte_order_mark_and_pieces_read_alike) {
  const std::string lines[] = {"5.000001 " + header(), "5.000002 exit_zelm() = 0",
                               "5.000003 Sleep(10)"};
  const std::string lf = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n";
  const std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n";
  const std::vector<line_kind> kinds = {line_kind::header, line_kind::call,
                                        line_kind::pause};
  // Four texts in three piece sizes, twelve readings with one expected result. Pieces of 1 part a
  // CR from its LF and split the byte order mark; a piece of 1 << 20 is longer than the whole
  // text, so only the reader's own room limits a read.
  for (const std::string &text : {lf, crlf, "\xef\xbb\xbf" + lf, "\xef\xbb\xbf" + crlf})
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
      EXPECT_EQ(read_all(text, piece).kinds, kinds) << piece;
}

TEST(trace_reader, runs_split_at_headers_and_time_may_go_back_between_them) {
  // A trace of the first format, then two runs; the clock went back at a
  // reboot between them.
  const std::string text = "9.000000 exit_zelm() = 0\n"
                           "1.000000 " + header() + "\n1.000001 exit_zelm() = 0\n"
                           "0.500000 " + header() + "\n0.500001 exit_zelm() = 0\n";
  const read_lines read = read_all(text);
  // The line before the first header counts as run 1 and each header opens the next run with
  // itself as its first line: one line, then two, then two. The step from 1.000001 back to
  // 0.500000 falls on a header and is accepted.
  EXPECT_EQ(read.runs, (std::vector<std::uint64_t>{1, 2, 2, 3, 3}));
  EXPECT_EQ(read.cut, 0U);
  // Within a run it may not.
  EXPECT_EQ(failure_of("1.000000 " + header() + "\n1.000001 exit_zelm() = 0\n"
                       "1.000000 exit_zelm() = 0\n"),
            "line 3: the time stamp goes back in time");
}

TEST(trace_reader, a_last_line_never_finished_ends_the_trace_before_it) {
  const std::string whole = "5.000001 " + header() + "\n5.000002 exit_zelm() = 0\n";
  const read_lines cut = read_all(whole + "5.000003 get_zelm_status(wh");
  EXPECT_EQ(cut.kinds.size(), 2U);
  EXPECT_EQ(cut.cut, 3U);
  // One that lacks only its line end still reads, and is marked.
  const read_lines unended = read_all(whole + "5.000003 exit_zelm() = 0");
  EXPECT_EQ(unended.kinds.size(), 3U);
  EXPECT_EQ(unended.cut, 3U);
  // A file of one unfinished line is not a trace.
  EXPECT_EQ(failure_of("hello"),
            "line 1: no time stamp (seconds with six decimals, then a space)");
}

// The call that a line of get_zelm_status(wheel) stands for. value is not set here, and the test
// below expects it to read back as 0; an empty fault is a call without a contract mark.
call status_read(const wheel_status &status, const std::string &fault = "") {
  call read;
  read.op = zelm_operation_get_zelm_status;
  read.argument_count = 1;
  read.arguments[0].kind = argument_kind::handle;
  read.arguments[0].handle = handle_name::wheel;
  read.has_contents = true;
  read.status = status;
  read.fault = fault;
  return read;
}

// The rows are written out as text, then read back in the same order and compared part by part.
// Ten rows are named and take two lines, six take one, so 26 lines in all. Neighbours are chosen
// to be easily confused: position -3276 is the beginning of the -32768 before it, and a fault
// appears and goes again while the status stays the same.
TEST(trace_reader, lines_said_again_or_nearly_read_as_their_own) {
  // A wait as the recorder writes it, each read named before it is made,
  // then as the simulator writes it, unnamed: each read like the one
  // before but for one part, or for none.
  const struct {
    std::string fault;
    wheel_status status;
    bool named;
  } reads[] = {
      {"", {10, 1, 0, 1, 0, 3, 0, {0, 0}}, true},
      {"", {10, 1, 0, 1, 0, 4, 0, {0, 0}}, true},
      {"", {10, 1, 0, 1, 0, 4, 0, {0, 0}}, true},
      {"", {10, 1, 0, 0, 0, 4, 0, {0, 0}}, true},
      {"", {11, 1, 0, 0, 0, 4, 0, {0, 0}}, true},
      {"", {11, 1, 0, 0, 0, 4, -7, {0, 0}}, true},
      {"", {11, 1, 0, 0, 0x20, 4, -7, {0, 0xff}}, true},
      {"", {11, 1, 0, 0, 0x20, -32768, -7, {0, 0xff}}, true},
      {"not the open wheel", {11, 1, 0, 0, 0x20, -32768, -7, {0, 0xff}}, true},
      {"", {11, 1, 0, 0, 0x20, -32768, -7, {0, 0xff}}, true},
      {"", {11, 1, 0, 0, 0x20, -3276, -7, {0, 0xff}}, false},
      {"", {11, 255, 0, 0, 0x20, -3276, -7, {0, 0xff}}, false},
      {"", {11, 255, 0, 0, 0x20, -3276, -7, {0, 0xff}}, false},
      {"", {11, 255, 0, 0, 0x20, -3276, 32767, {0, 0xff}}, false},
      {"not the open wheel", {11, 255, 0, 0, 0x20, -3276, 32767, {0, 0xff}}, false},
      {"", {11, 255, 0, 0, 0x20, 0, 32767, {1, 0xff}}, false},
  };
  std::string text;
  std::int64_t micros = 5000000;
  for (const auto &read : reads) {
    // The naming line is built without the fault, even in a row that has one: the mark belongs to
    // the line of the call once made.
    if (read.named) text += stamp_text(micros++) + " " + calling_line(status_read(read.status)) + "\n";
    text += stamp_text(micros++) + " " + call_line(status_read(read.status, read.fault)) + "\n";
  }
  text_source source(text);
  reader lines(source);
  std::uint64_t number = 0;
  // Back to the first stamp, so that the second loop counts the same microseconds as the first and
  // checks each line's time exactly.
  micros = 5000000;
  for (const auto &read : reads) {
    if (read.named) {
      const line *named = lines.next();
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named->kind, line_kind::calling);
      EXPECT_EQ(named->number, ++number);
      EXPECT_EQ(named->micros, micros++);
      EXPECT_EQ(named->call.op, zelm_operation_get_zelm_status);
    }
    const line *made = lines.next();
    ASSERT_NE(made, nullptr);
    SCOPED_TRACE("line " + std::to_string(made->number) + ": " + std::string(lines.text()));
    EXPECT_EQ(made->kind, line_kind::call);
    EXPECT_EQ(made->number, ++number);
    EXPECT_EQ(made->micros, micros++);
    EXPECT_EQ(made->call.op, zelm_operation_get_zelm_status);
    EXPECT_EQ(made->call.value, 0);
    EXPECT_TRUE(made->call.has_contents);
    // The whole record is compared, not field by field, so bytes such as 0x20 and 0xff that the
    // named fields leave out must also survive the way through text.
    EXPECT_EQ(std::memcmp(&made->call.status, &read.status, sizeof read.status), 0);
    EXPECT_EQ(made->call.fault, read.fault);
  }
  EXPECT_EQ(lines.next(), nullptr);
}

TEST(trace_reader, what_is_not_a_trace_gets_its_line) {
  // This line is 24 characters long with its time stamp, and columns count from 1, so a carriage
  // return kept as part of it stands in column 25.
  const std::string good = "5.000001 exit_zelm() = 0";
  // Ends just before moving=, so that each case can supply its own tail. With a stamp of 9
  // characters it fills columns 1 to 69; the usual tail of 43 ends at 112, which is why text after
  // it is reported at column 113.
  const std::string read = "get_zelm_status(wheel) = 0 -> report_id=10 homed=1 homing=0 ";
  const std::string read_on = "5.000002 " + read + "moving=1 position=3 error=0 unread=00,00,00\n";
  const struct {
    std::string text, message;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", "line 1: column 1: a byte outside ASCII"},
      {good + "\r\n" + good + "\n", "line 2: the line ends in LF alone, the lines "
                                    "before it in CR LF"},
      {good + "\n" + good + "\r\n", "line 2: column 25: a carriage return inside "
                                    "the line"},
      {good + "\n5.000002 home_zelm(wheel) = 0 !! a\tb\n",
       "line 2: column 35: a control byte (\\x09)"},
      // Its start as the line before's, a byte of its own after it.
      {good + "\n5.000002 home_zelm(wheel) = 0 !! a b\n5.000003 home_zelm(wheel) = 0 !! a\tb\n",
       "line 3: column 35: a control byte (\\x09)"},
      {good + "\n5.000002 home_zelm(wheel) = 0 !! a\n5.000003 home_zelm(wheel) = 0 !! a\x01\n",
       "line 3: column 35: a control byte (\\x01)"},
      // A status read like the one before, but for a part not as the
      // writers write it.
      {read_on + "5.000003 " + read + "moving=1 position=03 error=0 unread=00,00,00\n",
       "line 2: the status's position: not a whole number: 03"},
      {read_on + "5.000003 " + read + "moving=1 position=3 error=0 unread=00,00,0\n",
       "line 2: the status's unread: not three hex bytes: 00,00,0"},
      {read_on + "5.000003 " + read + "moving=1 position=3 error=0 unread=00,00,00 \n",
       "line 2: column 113: unexpected text after the result"},
      {read_on + "5.000003 " + read + "moving=1 position=3 error=0 unread=00,00,00 !! \n",
       "line 2: column 117: a contract mark without its reason"},
      {read_on + "5.000003 " + read + "moving=1 position=3 error=0 unread=00,00,00,00\n",
       "line 2: column 113: unexpected text after the result"},
      {read_on + "5.000003 " + read + "moving=1 position=32768 error=0 unread=00,00,00\n",
       "line 2: the status's position: 32768 is out of range (-32768 to 32767)"},
      {read_on + "5.000003 " + read + "moving=1 position=\x7f error=0 unread=00,00,00\n",
       "line 2: column 88: a control byte (\\x7f)"},
      {read_on + "5.000003 " + read + "moving=1 position=3 error=0\xc3\xa9 unread=00,00,00\n",
       "line 2: column 97: a byte outside ASCII"},
      {read_on + "5.000003 " + read + "moving=1 error=0 position=3 unread=00,00,00\n",
       "line 2: the status must be report_id= homed= homing= moving= position= error= unread="},
  };
  for (const auto &c : cases) {
    const std::string seen = failure_of(c.text);
    // Only the start of the message is compared, as long as the expected one; whatever the reader
    // adds after it is shown if the case fails. A shorter message cannot match either.
    EXPECT_EQ(seen.substr(0, c.message.size()), c.message) << seen;
  }
}

}  // namespace
