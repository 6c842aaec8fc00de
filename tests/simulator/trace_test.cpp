/*
 * Writes a few calls through two trace_file objects on one path, then reads the file back and
 * checks form, order and time of each line. The stamps have to lie between two readings of the
 * steady clock taken around the writing.
 */
#include "trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(trace_file, lines_are_a_monotonic_stamp_with_six_decimals_then_the_call) {
  const std::string path = testing::TempDir() + "zelm_trace_test.log";
  // A file an earlier run left, if any.
  static_cast<void>(std::remove(path.c_str()));
  // Taken before the writers exist, so no stamp can be earlier.
  const double before = monotonic_seconds();
  {
    // Two writers on one file, as the library and the traced pause are.
    zelm_sim::trace_file library(path);
    zelm_sim::trace_file pause(path);
    library.write("enumerate_wheels() = list");
    pause.write("Sleep(10)");
    library.write("exit_zelm() = 0");
  }
  const double after = monotonic_seconds();

  // Opened after the block above has destroyed both writers, so nothing is still to be written.
  std::ifstream file(path);
  const std::regex line_format(R"(^(\d+\.\d{6}) (.*)$)");
  std::vector<std::string> calls;
  double last = 0;
  for (std::string line; std::getline(file, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_format)) << line;
    const double stamp = std::stod(match[1]);
    EXPECT_GE(stamp, last) << line;
    // A stamp has only six decimals and may differ from the true time by up to a microsecond,
    // hence the margin on both sides.
    EXPECT_GE(stamp, before - 1e-6) << line;
    EXPECT_LE(stamp, after + 1e-6) << line;
    last = stamp;
    calls.push_back(match[2]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"enumerate_wheels() = list",
                                             "Sleep(10)", "exit_zelm() = 0"}));
  static_cast<void>(std::remove(path.c_str()));
}

}  // namespace
