// What the simulated wheels report and how they behave: the built-in desk
// setup, or that setup with a scenario's keys laid over it.
#ifndef SIMULATOR_DESK_SETUP_H
#define SIMULATOR_DESK_SETUP_H

#include <string>
#include <string_view>

#include "scenario/scenario.h"

namespace simulator {

// The wheels on the desk when no scenario file is given.
scenario::setup desk_setup();

// The desk setup with the keys of a scenario's JSON text laid over it, or
// of the file at `path`; scenario::parse and scenario::load_file say how
// they fail.
scenario::setup parse_scenario(std::string_view json_text);
scenario::setup load_scenario_file(const std::string &path);

}  // namespace simulator

#endif  // SIMULATOR_DESK_SETUP_H
