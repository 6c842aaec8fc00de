// The simulated library's exported C functions. Each hands its call
// to the one simulator of the process; nothing thrown leaves them.
#include "zelm.h"

#include <cstdio>
#include <cstdlib>

#include "failed_call.h"
#include "scenario.h"
#include "simulator.h"
#include "process_facts.h"
#include "trace_file.h"
#include "zelm_version.h"

namespace {

using zelm_sim::simulator;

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
  const zelm_trace::writer_facts facts{
      "simulator",
      zelm_trace::module_path(reinterpret_cast<const void *>(&trace_from_environment)),
      ZELM_VERSION};
  zelm_trace::trace_file *const file = zelm_trace::trace_from_environment(
      "ZELM_SIM_TRACE", "zelm simulator", &facts);
  if (file == nullptr) return nullptr;
  return [file](const std::string &line) { file->write(line); };
}

// Made at the first call and never destroyed: the handle and the lists stay
// valid for callers that run after static destruction has begun.
simulator &the_simulator() {
  static auto *const instance =
      new simulator(scenario_from_environment(), trace_from_environment());
  return *instance;
}

}  // namespace

// Each operation hands its arguments to the simulator's member of that name.
#define ZELM_SIMULATOR_EXPORT(name, result, parameters, arguments, bytes) \
  result ZELM_CALL name parameters {                                      \
    return zelm_contract::guarded<result>(                                   \
        [&] { return the_simulator().name arguments; });                  \
  }
ZELM_OPERATIONS(ZELM_SIMULATOR_EXPORT)
#undef ZELM_SIMULATOR_EXPORT
