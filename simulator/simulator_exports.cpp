// The simulated library's twelve exported C functions. Each hands its call
// to the one simulator of the process; nothing thrown leaves them.
#include "zelm.h"

#include <cstdio>
#include <cstdlib>

#include "scenario.h"
#include "simulator.h"
#include "trace_file.h"

namespace {

using zelm_sim::simulator;
constexpr std::int32_t failed = -1;

// The scenario that ZELM_SIM_SCENARIO names, or the desk setup. A scenario
// that cannot be used is reported once, and no wheel is attached.
zelm_sim::scenario scenario_from_environment() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  const char *path = std::getenv("ZELM_SIM_SCENARIO");
  if (path == nullptr) return zelm_sim::desk_setup();
  try {
    return zelm_sim::load_scenario_file(path);
  } catch (const zelm_sim::scenario_error &error) {
    static_cast<void>(
        std::fprintf(stderr, "zelm simulator: %s\n", error.what()));
    zelm_sim::scenario none = zelm_sim::desk_setup();
    none.devices.clear();
    return none;
  }
}

zelm_sim::trace_sink trace_from_environment() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  if (std::getenv("ZELM_SIM_TRACE") == nullptr) return nullptr;
  return [](const std::string &line) { zelm_trace_write(line.c_str()); };
}

// Made at the first call and never destroyed: the handle and the lists stay
// valid for callers that run after static destruction has begun.
simulator &the_simulator() {
  static auto *const instance =
      new simulator(scenario_from_environment(), trace_from_environment());
  return *instance;
}

template <typename result, typename operation>
result guarded(result on_failure, operation &&call) noexcept {
  try {
    return call(the_simulator());
  } catch (...) {
    return on_failure;
  }
}

}  // namespace

wheel_info *ZELM_CALL enumerate_wheels(void) {
  return guarded<wheel_info *>(
      nullptr, [](simulator &sim) { return sim.enumerate_wheels(); });
}

int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head) {
  return guarded(failed, [&](simulator &sim) {
    return sim.wheels_free_enumeration(head);
  });
}

wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1, uint16_t type_id_2,
                                 const wchar_t *serial_number) {
  return guarded<wheel_handle>(nullptr, [&](simulator &sim) {
    return sim.open_zelm(type_id_1, type_id_2, serial_number);
  });
}

int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  return guarded(failed, [&](simulator &sim) { return sim.close_zelm(wheel); });
}

int32_t ZELM_CALL exit_zelm(void) {
  return guarded(failed, [](simulator &sim) { return sim.exit_zelm(); });
}

int32_t ZELM_CALL get_zelm_status(wheel_handle wheel, wheel_status *status) {
  return guarded(failed, [&](simulator &sim) {
    return sim.get_zelm_status(wheel, status);
  });
}

int32_t ZELM_CALL get_zelm_description(wheel_handle wheel,
                                       wheel_description *description) {
  return guarded(failed, [&](simulator &sim) {
    return sim.get_zelm_description(wheel, description);
  });
}

int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  return guarded(failed,
                 [&](simulator &sim) { return sim.clear_error_zelm(wheel); });
}

int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  return guarded(failed, [&](simulator &sim) { return sim.home_zelm(wheel); });
}

int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t position) {
  return guarded(
      failed, [&](simulator &sim) { return sim.move_zelm(wheel, position); });
}

int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                        wheel_name_table *names) {
  return guarded(failed, [&](simulator &sim) {
    return sim.read_wheel_names_zelm(wheel, names);
  });
}

int32_t ZELM_CALL read_filter_names_zelm(wheel_handle wheel,
                                         uint8_t wheel_letter,
                                         filter_name_table *names) {
  return guarded(failed, [&](simulator &sim) {
    return sim.read_filter_names_zelm(wheel, wheel_letter, names);
  });
}
