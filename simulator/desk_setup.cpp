// The built-in setup: two wheels on the desk, the first a five-position wheel
// that homes in about a second, and the name tables of a well-stocked
// observatory.
#include <initializer_list>

#include "simulator/desk_setup.h"

namespace simulator {

namespace {

// Each C string becomes one slot, in list order, so a name's place in the list is its slot number.
scenario::name_slots names(std::initializer_list<const char *> list) {
  return scenario::name_slots(list.begin(), list.end());
}

// The braces zero the whole record first, so a field not set here reads 0.
wheel_status desk_status() {
  wheel_status status{};
  status.report_id = 10;
  return status;  // not homed, at position 0, no error
}

// Zeroed first, like the status. The count of 5 is set apart from the name tables below, which
// list eight names each.
wheel_description desk_description() {
  wheel_description description{};
  description.report_id = 11;
  description.firmware_major = 2;
  description.firmware_minor = 1;
  description.firmware_revision = 7;
  description.filter_count = 5;
  description.wheel_id = 'C';
  description.centering_offset = 12;
  return description;
}

// Fields not set here keep the defaults of motion_setup.
scenario::motion_setup desk_motion() {
  scenario::motion_setup motion;
  motion.homing_ms = 1000;
  motion.position_ms = 150;
  return motion;
}

}  // namespace

// Builds a new value on each call, so a caller may change its copy freely.
scenario::setup desk_setup() {
  scenario::setup desk;
  desk.devices = {{0x1a5c, 3, L"ZW-2408-0117"}, {0x1a5c, 5, L"ZW-2411-0342"}};
  desk.status = desk_status();
  desk.description = desk_description();
  // A copy, so it has to come after description is filled; set earlier, it would miss the desk's
  // values.
  desk.description_reread = desk.description;
  desk.motion = desk_motion();
  // Slot 11 is room the wheel leaves unwritten.
  desk.wheel_names =
      names({"LRGB", "Narrow", "UBVRI", "Solar", "Planet", "Comet", "Deep",
             "Lunar", "Spectro", "Survey", "Guide"});
  desk.filter_names = {
      names({"L", "R", "G", "B", "Ha", "OIII", "SII", "Dark"}),
      names({"Ha", "OIII", "SII", "Hb", "NII", "Ha-3nm", "OIII-3nm", "Empty"}),
      names({"U", "B", "V", "R", "I", "Clear", "Dark", "Empty"}),
      names({"CaK", "Ha", "White", "ND3.8", "ND5.0", "Green", "Dark", "Empty"}),
      names({"R", "G", "B", "UV", "IR685", "Methane", "Clear", "Dark"}),
      names({"BC", "RC", "GC", "C2", "CN", "OH", "Clear", "Dark"}),
      names({"L", "Ha", "OIII", "SII", "UHC", "CLS", "Clear", "Dark"}),
      names({"ND0.9", "ND1.8", "Moon", "Green", "Red", "IR-Pass", "Clear",
             "Dark"}),
      names({"Grating", "Slit25", "Slit50", "Flat", "ArNe", "Sky", "Dark",
             "Empty"}),
      names({"u", "g", "r", "i", "z", "Y", "Clear", "Dark"}),
      names({"IR-Pass", "Red", "ND1", "ND2", "L", "Clear", "Dark", "Empty"}),
  };
  return desk;
}

// The desk setup goes in as the base and is built anew here, so nothing one scenario changes
// carries over to the next.
scenario::setup parse_scenario(std::string_view json_text) {
  return scenario::parse(json_text, desk_setup());
}

scenario::setup load_scenario_file(const std::string &path) {
  return scenario::load_file(path, desk_setup());
}

}  // namespace simulator
