/*
 * Drives trace::trace_file against plain files, pipes and a full device, and checks both the lines
 * that land in the trace and the messages that go to standard error. Tests that write do so in an
 * inner block, so the trace is destroyed before its messages are compared. Plain files are read
 * back through stamped_texts, which also bounds each stamp by clock readings taken around the
 * block. The pipe tests share stopped_reader, which controls how much room a writer finds and when
 * it gets more. Everything after the crash test needs POSIX calls and is left out on Windows.
 */
#include "trace/trace_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/outside/interrupted_wait.h"
#endif

namespace {

// Seconds as a double from the steady clock's own epoch. The readings can bound a line's stamp
// only while the trace counts from the same clock and epoch.
double monotonic_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The removal's result is dropped because a missing file is the usual case. A leftover would add
// old lines to a plain file's text, or make mkfifo fail.
std::string fresh_path(const char *name) {
  std::string path = testing::TempDir() + name;
  // A file an earlier run left, if any.
  static_cast<void>(std::remove(path.c_str()));
  return path;
}

// The texts of the file's lines, each checked to start with a stamp of the
// monotonic clock between `before` and `after`, none before the last.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of time
std::vector<std::string> stamped_texts(const std::string &path, double before,
                                       double after) {
  std::ifstream file(path);
  const std::regex line_format(R"(^(\d+\.\d{6}) (.*)$)");
  std::vector<std::string> lines_read;
  double last = 0;
  for (std::string line; std::getline(file, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, line_format)) << line;
    // EXPECT_TRUE does not stop the test, and std::stod throws on an empty string, so a malformed
    // line is skipped here. It is then also missing from the texts the caller compares.
    if (match.empty()) continue;
    const double stamp = std::stod(match[1]);
    EXPECT_GE(stamp, last) << line;
    // Six decimals can put a stamp just outside the exact readings: 5.1234567 cut to 5.123456 lies
    // below a `before` of 5.1234567, but within the microsecond allowed here.
    EXPECT_GE(stamp, before - 1e-6) << line;
    EXPECT_LE(stamp, after + 1e-6) << line;
    last = stamp;
    lines_read.push_back(match[2]);
  }
  return lines_read;
}

TEST(trace_file, lines_are_a_monotonic_stamp_with_six_decimals_then_the_text) {
  const std::string path = fresh_path("zelm_trace_test.log");
  const double before = monotonic_seconds();
  {
    // Two writers on one file, as the library and the traced pause are.
    trace::trace_file library(path, "test");
    // Both objects have the path open at once. The expected order holds only if neither writes
    // over the other's bytes nor keeps its lines back until it is destroyed.
    trace::trace_file pause(path, "test");
    library.write("enumerate_wheels() = list", trace::line_kind::call);
    pause.write("Sleep(10)", trace::line_kind::pause);
    library.write("exit_zelm() = 0", trace::line_kind::call);
  }
  const double after = monotonic_seconds();
  EXPECT_EQ(stamped_texts(path, before, after),
            (std::vector<std::string>{"enumerate_wheels() = list",
                                      "Sleep(10)", "exit_zelm() = 0"}));
  static_cast<void>(std::remove(path.c_str()));
}

TEST(trace_file, a_line_written_in_a_crash_is_a_line_like_the_others) {
  const std::string path = fresh_path("zelm_trace_crash.log");
  // Longer than the handler's room for one write, as a long serial makes it.
  const std::string long_call = "crash: open_zelm(0x1a5c, 0x0003, L\"" +
                                std::string(2000, 'S') + "\"): ";
  const double before = monotonic_seconds();
  {
    trace::trace_file trace(path, "test");
    trace.write("calling: home_zelm(wheel)", trace::line_kind::calling);
    // The pieces are joined with nothing between them, so the first one brings its own colon and
    // space. The stamp and the line's end are not in the pieces.
    trace.write_in_crash({"crash: home_zelm(wheel): ", "signal SIGSEGV"});
    trace.write_in_crash({long_call, "exception 0xc0000005"});
    // An ordinary write after the crash lines must still start on a line of its own.
    trace.write("exit_zelm() = 0", trace::line_kind::call);
  }
  const double after = monotonic_seconds();
  EXPECT_EQ(stamped_texts(path, before, after),
            (std::vector<std::string>{
                "calling: home_zelm(wheel)",
                "crash: home_zelm(wheel): signal SIGSEGV",
                long_call + "exception 0xc0000005", "exit_zelm() = 0"}));
  static_cast<void>(std::remove(path.c_str()));
}

#ifndef _WIN32
// Reads the whole file byte for byte, stamps included. A file that cannot be opened gives an empty
// string.
std::string file_text(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(trace_file, never_takes_a_closed_standard_stream) {
  const std::string path = fresh_path("zelm_trace_closed_stdout.log");
  // Sends buffered output to the real standard output before the descriptor under it is closed.
  static_cast<void>(std::fflush(stdout));
  const int saved_stdout = ::dup(1);
  ASSERT_GE(saved_stdout, 0);
  ::close(1);
  // Kept for later rather than asserted in the block: an assertion that returned there would leave
  // standard output closed for the rest of the run.
  bool stray_write_failed = false;
  {
    // With descriptor 1 closed, 1 is the lowest free number and the one a plain open returns. A
    // trace that kept it would receive whatever the program prints.
    trace::trace_file trace(path, "test");
    trace.write("enumerate_wheels() = null", trace::line_kind::call);
    // The program's output, with its standard output closed.
    stray_write_failed = ::write(1, "program output\n", 15) < 0;
  }
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  EXPECT_TRUE(stray_write_failed) << "the trace took descriptor 1";
  EXPECT_EQ(file_text(path).find("program output"), std::string::npos);
  static_cast<void>(std::remove(path.c_str()));
}

TEST(trace_file, a_pipe_with_no_reader_gets_its_message_at_once) {
  const std::string path = fresh_path("zelm_trace_fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  // Opening a pipe for writing in the ordinary way blocks until a reader comes, which here would
  // hang the test. The message is due from the constructor, before any write.
  const trace::trace_file trace(path, "zelm simulator");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelm simulator: trace '" + path +
                "': cannot open: a pipe with no reader\n");
  EXPECT_FALSE(trace.is_open());
  static_cast<void>(std::remove(path.c_str()));
}

TEST(trace_file, the_path_in_a_message_is_escaped) {
  testing::internal::CaptureStderr();
  // The directory does not exist, so the open fails. The quote comes out as \' and the two control
  // characters as \x0a and \x1b, which keeps the message on one line.
  const trace::trace_file trace("/nonexistent/a'\n\x1b", "zelm simulator");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelm simulator: trace '/nonexistent/a\\'\\x0a\\x1b': cannot "
            "open: No such file or directory\n");
  EXPECT_FALSE(trace.is_open());
}

// A pipe whose reader never reads, with the smallest buffer there is: one
// page, which holds some lines and then takes a short one now and then.
class stopped_reader {
 public:
  explicit stopped_reader(const char *name) : path_(fresh_path(name)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open with no writer there yet. It has to be open before a trace
    // is made on the path, or the trace finds a pipe with no reader.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // The call returns the size the kernel really set, and the line counts in the tests depend on
    // its being 4096.
    EXPECT_EQ(::fcntl(reader_, F_SETPIPE_SZ, 4096), 4096);
  }
  // The object owns the descriptor and the path, so a copy would close and remove them twice.
  stopped_reader(const stopped_reader &) = delete;
  stopped_reader &operator=(const stopped_reader &) = delete;
  ~stopped_reader() {
    ::close(reader_);
    static_cast<void>(std::remove(path_.c_str()));
  }
  [[nodiscard]] const std::string &path() const { return path_; }
  // What the pipe holds, taken out of it.
  [[nodiscard]] std::string take() const {
    // Larger than the pipe's 4096 bytes, so one read empties it. An empty pipe makes read return 0
    // or -1, and both give an empty string.
    std::string taken(65536, '\0');
    const ssize_t got = ::read(reader_, taken.data(), taken.size());
    taken.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return taken;
  }

 private:
  std::string path_;
  int reader_ = -1;
};

// The lines a trace's bytes hold, time stamps left off.
std::vector<std::string> texts(const std::string &bytes) {
  std::vector<std::string> lines;
  std::istringstream stream(bytes);
  // A line with no space is kept whole, since npos + 1 wraps to 0.
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

TEST(trace_file, a_stopped_reader_holds_the_caller_once_until_it_takes_data) {
  const stopped_reader pipe("zelm_trace_stopped_reader");
  // With stamp and line end, two such lines take a little over 3000 of the 4096 bytes. A third
  // cannot fit, but the gap's line and a short one still can.
  const std::string long_line(1500, 'L');
  testing::internal::CaptureStderr();
  double short_line_fitted_then_long_took = 0;
  std::string kept;
  std::string after_reading;
  {
    trace::trace_file trace(pipe.path(), "zelm simulator");
    trace.write(long_line, trace::line_kind::call);
    trace.write(long_line, trace::line_kind::call);
    trace.write(long_line, trace::line_kind::call);  // finds no room: the one wait, then lost
    trace.write("short", trace::line_kind::call);    // still fits, after the gap's line
    // The clock starts after the short line, so it times the fifth write alone. A second wait of 2
    // s would break the limit of 1 s checked below.
    const double start = monotonic_seconds();
    trace.write(long_line, trace::line_kind::call);  // finds no room: lost, with no second wait
    short_line_fitted_then_long_took = monotonic_seconds() - start;
    kept = pipe.take();
    trace.write(long_line, trace::line_kind::call);  // the reader took data: it goes again
    after_reading = pipe.take();
  }
  const std::string named = "zelm simulator: trace '" + pipe.path() + "': ";
  const std::string why = "the reader took nothing for 2 s";
  // One message tells of the failure, then each of the two gaps gets its own count. The second
  // loss does not repeat "cannot write", as the stall had not ended.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            named + "cannot write: " + why + "\n" + named + "1 call went untraced: " + why +
                "\n" + named + "1 call went untraced: " + why + "\n");
  EXPECT_LT(short_line_fitted_then_long_took, 1.0)
      << "a short line that fitted ended the stall";
  // Each lost line marked where the trace takes lines again.
  const std::regex gap(R"(gap: lines=1 calls=1 from=\d+\.\d{6} reason="the reader took nothing for 2 s")");
  const std::vector<std::string> first = texts(kept);
  // Stops the test on a wrong count, since the lines are then read by index.
  ASSERT_EQ(first.size(), 4U);
  EXPECT_EQ(first[0], long_line);
  EXPECT_EQ(first[1], long_line);
  EXPECT_TRUE(std::regex_match(first[2], gap)) << first[2];
  EXPECT_EQ(first[3], "short");
  // The fifth write's loss is marked only here, ahead of the first line written after the pipe was
  // emptied.
  const std::vector<std::string> then = texts(after_reading);
  ASSERT_EQ(then.size(), 2U);
  EXPECT_TRUE(std::regex_match(then[0], gap)) << then[0];
  EXPECT_EQ(then[1], long_line);
}

TEST(trace_file, an_interrupt_ends_the_wait_for_a_stopped_reader) {
  const stopped_reader pipe("zelm_trace_interrupted_reader");
  const std::string long_line(1500, 'L');
  testing::internal::CaptureStderr();
  {
    trace::trace_file trace(pipe.path(), "zelm recorder");
    trace.write(long_line, trace::line_kind::call);
    trace.write(long_line, trace::line_kind::call);
    // Made after two lines have used up the room, so it is in force for the third write, the one
    // that has to wait.
    const zelm_test::interrupted_wait signals;
    trace.write(long_line, trace::line_kind::call);
  }
  const std::string named = "zelm recorder: trace '" + pipe.path() + "': ";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            named + "cannot write: interrupted while waiting for the reader\n" + named +
                "1 call went untraced: interrupted while waiting for the reader\n");
}

TEST(trace_file, failed_writes_get_one_message_and_a_count_and_the_caller_goes_on) {
  testing::internal::CaptureStderr();
  {
    // /dev/full opens like any file and fails each write for lack of space, so is_open() is true
    // although nothing can be stored.
    trace::trace_file trace("/dev/full", "zelm recorder");
    ASSERT_TRUE(trace.is_open());
    trace.write("enumerate_wheels() = list", trace::line_kind::call);
    trace.write("exit_zelm() = 0", trace::line_kind::call);
  }
  // The first failure gives the message and both lost calls share one count, which can only be 2
  // once the second write has failed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelm recorder: trace '/dev/full': cannot write: No space left on "
            "device\nzelm recorder: trace '/dev/full': 2 calls went untraced: No "
            "space left on device\n");
}
#endif

}  // namespace
