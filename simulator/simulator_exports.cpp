// The simulated library's exported C functions. Each hands its call
// to the one simulator of the process; nothing thrown leaves them.
#include "interface/zelm.h"

#include <cstdio>
#include <optional>
#include <string>

#include "cmake/zelm_version.h"
#include "contract/failed_call.h"
#include "outside/files.h"
#include "simulator/desk_setup.h"
#include "simulator/simulator.h"
#include "trace/process_facts.h"
#include "trace/trace_file.h"

namespace {

using simulator::simulated_library;

// The scenario that ZELM_SIM_SCENARIO names, or the desk setup. A scenario
// that cannot be used is reported once, and no wheel is attached.
scenario::setup scenario_from_environment() {
  const std::optional<std::string> path =
      outside::environment_value("ZELM_SIM_SCENARIO");
  if (!path) return simulator::desk_setup();
  try {
    return simulator::load_scenario_file(*path);
  } catch (const scenario::scenario_error &error) {
    static_cast<void>(
        std::fprintf(stderr, "zelm simulator: %s\n", error.what()));
    scenario::setup none = simulator::desk_setup();
    none.devices.clear();
    return none;
  }
}

simulator::trace_sink trace_from_environment() {
  const trace::writer_facts facts{
      "simulator",
      trace::module_path(reinterpret_cast<const void *>(&trace_from_environment)),
      ZELM_VERSION, true, ""};
  trace::trace_file *const file = trace::trace_from_environment(
      "ZELM_SIM_TRACE", "zelm simulator", &facts);
  if (file == nullptr) return nullptr;
  // Every line the simulator writes is a call's.
  return [file](const std::string &line) { file->write(line, trace::line_kind::call); };
}

// Made at the first call and never destroyed: the handle and the lists stay
// valid for callers that run after static destruction has begun.
simulated_library &the_simulator() {
  static auto *const instance =
      new simulated_library(scenario_from_environment(), trace_from_environment());
  return *instance;
}

}  // namespace

// Each operation hands its arguments to the simulator's member of that name.
#define ZELM_SIMULATOR_EXPORT(name, result, parameters, arguments, bytes) \
  result ZELM_CALL name parameters {                                      \
    return contract::guarded<result>(                                     \
        [&] { return the_simulator().name arguments; });                  \
  }
ZELM_OPERATIONS(ZELM_SIMULATOR_EXPORT)
#undef ZELM_SIMULATOR_EXPORT
