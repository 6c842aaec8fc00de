// An interrupt at every call of a run: the program that the run sequence
// makes, against an in-process wheel library that raises a signal during the
// call numbered N and writes each call's name to standard error. Each run is
// a death test, so that the program may end by the signal as it must.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "exerciser/exerciser.h"
#include "interface/zelm.h"
#include "platform/sleep.h"

namespace {

struct fake_library {
  int calls = 0;
  int raise_at = 0;  // 0: no interrupt
  int raise_signal = SIGINT;
  int homing_reads_left = 0;
  bool log_to_stderr = false;
  std::vector<std::string> log;
} fake;

void called(const char *name) {
  ++fake.calls;
  fake.log.emplace_back(name);
  if (fake.log_to_stderr) {
    const std::string line = std::string(name) + "\n";
    static_cast<void>(write(STDERR_FILENO, line.data(), line.size()));
  }
  if (fake.calls == fake.raise_at) static_cast<void>(std::raise(fake.raise_signal));
}

wchar_t serial[] = L"IN-PROCESS";
wheel_info only_device = {1, 2, serial, nullptr};

}  // namespace

struct zelm_wheel {
} the_wheel;

extern "C" {

wheel_info *enumerate_wheels() {
  called("enumerate_wheels");
  return &only_device;
}
int32_t wheels_free_enumeration(wheel_info * /*head*/) {
  called("wheels_free_enumeration");
  return 0;
}
wheel_handle open_zelm(uint16_t /*type_id_1*/, uint16_t /*type_id_2*/,
                       const wchar_t * /*serial_number*/) {
  called("open_zelm");
  return &the_wheel;
}
int32_t close_zelm(wheel_handle /*wheel*/) {
  called("close_zelm");
  return 0;
}
int32_t exit_zelm() {
  called("exit_zelm");
  return 0;
}
int32_t get_zelm_status(wheel_handle /*wheel*/, wheel_status *status) {
  called("get_zelm_status");
  *status = wheel_status{};
  status->error = 1;  // so that the error is cleared too
  if (fake.homing_reads_left > 0) {
    --fake.homing_reads_left;
    status->homing = 1;
  }
  return 0;
}
int32_t get_zelm_description(wheel_handle /*wheel*/, wheel_description *description) {
  called("get_zelm_description");
  *description = wheel_description{};
  description->filter_count = 2;
  return 0;
}
int32_t clear_error_zelm(wheel_handle /*wheel*/) {
  called("clear_error_zelm");
  return 0;
}
int32_t home_zelm(wheel_handle /*wheel*/) {
  called("home_zelm");
  fake.homing_reads_left = 3;
  return 0;
}
int32_t move_zelm(wheel_handle /*wheel*/, int32_t /*position*/) {
  called("move_zelm");
  return 0;
}
int32_t read_wheel_names_zelm(wheel_handle /*wheel*/, wheel_name_table * /*names*/) {
  called("read_wheel_names_zelm");
  return 0;
}
int32_t read_filter_names_zelm(wheel_handle /*wheel*/, uint8_t /*letter*/,
                               filter_name_table * /*names*/) {
  called("read_filter_names_zelm");
  return 0;
}
void Sleep(unsigned long /*milliseconds*/) { called("Sleep"); }

}  // extern "C"

namespace {

constexpr unsigned long wait_limit_ms = 5000;

std::vector<std::string> uninterrupted_run() {
  fake = fake_library{};
  // Output of this run is of no interest, and the death tests' children
  // would print it again from the buffer they inherit.
  const int saved = dup(STDOUT_FILENO);
  static_cast<void>(std::freopen("/dev/null", "w", stdout));
  exerciser::run_exerciser(wait_limit_ms);
  static_cast<void>(std::fflush(stdout));
  static_cast<void>(dup2(saved, STDOUT_FILENO));
  static_cast<void>(close(saved));
  return fake.log;
}

// The calls of a run interrupted during call `at`: those made so far, then
// the shutdown that the path reached makes, and nothing else. The fake's
// open succeeds, so an interrupt during it still closes the wheel.
std::string expected_calls(const std::vector<std::string> &run, std::size_t at) {
  std::vector<std::string> calls(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(at));
  const std::string &interrupted = run[at - 1];
  if (interrupted == "enumerate_wheels") {
    calls.emplace_back("wheels_free_enumeration");
  } else if (interrupted == "close_zelm" || interrupted == "exit_zelm" ||
             interrupted == "wheels_free_enumeration") {
    calls.assign(run.begin(), run.end());  // the shutdown goes on
  } else {
    calls.insert(calls.end(), {"close_zelm", "exit_zelm", "wheels_free_enumeration"});
  }
  std::string pattern = "^";
  for (const std::string &call : calls) pattern += call + "\n";
  return pattern + "$";
}

TEST(Interrupt, AtEveryCallTheRunShutsDownAndEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<std::string> run = uninterrupted_run();
  // The run reaches every kind of call, pauses and the cleared error included.
  for (const char *kind : {"clear_error_zelm", "Sleep", "move_zelm",
                           "read_filter_names_zelm"})
    ASSERT_NE(std::find(run.begin(), run.end(), kind), run.end()) << kind;

  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (std::size_t at = 1; at <= run.size(); ++at) {
    const int signal_number = signals[at % 3];
    SCOPED_TRACE("interrupted by signal " + std::to_string(signal_number) +
                 " during call " + std::to_string(at) + ", " + run[at - 1]);
    EXPECT_EXIT(
        {
          static_cast<void>(std::freopen("/dev/null", "w", stdout));
          fake = fake_library{};
          fake.raise_at = static_cast<int>(at);
          fake.raise_signal = signal_number;
          fake.log_to_stderr = true;
          exerciser::run_program(wait_limit_ms);
        },
        testing::KilledBySignal(signal_number), expected_calls(run, at));
  }
}

}  // namespace
