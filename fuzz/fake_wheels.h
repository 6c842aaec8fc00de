// An in-process wheel library for the fuzz target: the operations and
// Sleep, every answer taken from the fuzz input, every call recorded. A call
// that breaks the library's contract stops the process on the spot.
#ifndef FUZZ_FAKE_WHEELS_H
#define FUZZ_FAKE_WHEELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/zelm.h"

namespace fuzz {

// The serial length byte that lists a device with a null serial.
constexpr std::size_t no_serial = 255;
// Serial numbers the fake lists are at most this many characters long.
constexpr std::size_t max_serial_length = no_serial - 1;

// The operations in the interface's order, then the pause.
#define ZELM_FUZZ_OPERATION(name, result, parameters, arguments, bytes) name,
enum class operation { ZELM_OPERATIONS(ZELM_FUZZ_OPERATION) pause };
#undef ZELM_FUZZ_OPERATION
static_assert(static_cast<int>(operation::pause) == ZELM_OPERATION_COUNT,
              "the pause comes after the operations");

const char *operation_name(operation op);

struct call {
  operation op;
  std::int32_t result = 0;    // open_zelm, enumerate_wheels: 1 for non-null
  std::int64_t argument = 0;  // move_zelm's position, the pause's length
  bool homing_shown = false;  // get_zelm_status: the flags it reported
  bool moving_shown = false;
  std::int16_t filter_count_shown = 0;  // get_zelm_description
};

struct run_record {
  std::vector<call> calls;
  bool listed_wheels = false;  // enumerate_wheels returned a list
  bool opened = false;         // open_zelm returned a handle
};

// Starts a run whose answers come from `data`.
void start_run(const std::uint8_t *data, std::size_t size);

// What the run did, valid until the next start_run.
const run_record &finished_run();

// Stops the process with `message` and the calls so far on stderr.
[[noreturn]] void broken(const char *message);

}  // namespace fuzz

#endif  // FUZZ_FAKE_WHEELS_H
