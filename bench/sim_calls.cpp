// How long one call into the wheel library takes: the status read that the
// waits repeat, and a filter-name read, against whatever libzelm.so the
// loader finds. Prints nanoseconds per call, the best of several rounds of
// 200,000 calls, or of as many as the argument says.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "interface/zelm.h"

namespace {

template <typename call>
double best_ns_per_call(long calls, call &&make_call) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) make_call();
    const std::chrono::duration<double, std::nano> spent =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / static_cast<double>(calls));
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
  if (calls <= 0) return 2;
  wheel_info *const devices = enumerate_wheels();
  if (devices == nullptr) {
    static_cast<void>(std::fprintf(stderr, "no wheel attached\n"));
    return 1;
  }
  const wheel_handle wheel =
      open_zelm(devices->type_id_1, devices->type_id_2, devices->serial_number);
  if (wheel == nullptr) {
    static_cast<void>(std::fprintf(stderr, "open failed\n"));
    return 1;
  }
  wheel_status status{};
  filter_name_table names{};
  const double status_ns =
      best_ns_per_call(calls, [&] { get_zelm_status(wheel, &status); });
  const double names_ns =
      best_ns_per_call(calls, [&] { read_filter_names_zelm(wheel, 'A', &names); });
  std::printf("get_zelm_status        %8.0f ns per call\n", status_ns);
  std::printf("read_filter_names_zelm %8.0f ns per call\n", names_ns);
  close_zelm(wheel);
  exit_zelm();
  wheels_free_enumeration(devices);
  return 0;
}
