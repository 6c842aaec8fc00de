// A scenario: what the simulated wheels report and how they behave, as the
// format's reader makes it of a scenario's keys laid over a setup given
// (the simulator's desk setup). Its writer is writer.h.
#ifndef SCENARIO_SCENARIO_H
#define SCENARIO_SCENARIO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "interface/zelm.h"

namespace scenario {

struct device_entry {
  std::uint16_t type_id_1 = 0;
  std::uint16_t type_id_2 = 0;
  std::wstring serial_number;
  // A library may list a device with no serial at all: a null pointer.
  bool null_serial = false;
};

// What a name read writes, slot by slot from slot 0: a name of up to 9 bytes
// (shorter ones get a NUL after them), or nothing for that slot. Slots past
// the end are left as they were.
using name_slots = std::vector<std::optional<std::string>>;

// How many status reads after a motion starts show its flag set.
struct read_count {
  bool forever = false;
  std::uint32_t reads = 0;
};

struct motion_setup {
  std::uint32_t homing_ms = 0;
  std::uint32_t position_ms = 0;  // per position turned
  double time_scale = 1.0;
  // Given: the flag lasts a number of reads instead of a time.
  std::optional<read_count> homing_reads;
  std::optional<read_count> moving_reads;
  std::uint8_t flag_value = 1;
};

// Bytes of a record that an answer sets; the others keep what the wheel, or
// the caller, had there.
template <typename record>
struct record_patch {
  std::array<std::uint8_t, sizeof(record)> bytes{};
  std::array<bool, sizeof(record)> given{};

  void set(std::size_t offset, std::uint8_t value) {
    bytes[offset] = value;
    given[offset] = true;
  }
  void apply(record &into) const {
    auto *const target = reinterpret_cast<unsigned char *>(&into);
    for (std::size_t at = 0; at < sizeof(record); ++at)
      if (given[at]) target[at] = bytes[at];
  }
};

// What one numbered call of an operation answers: its result, and for a
// read, what it writes; for a motion, how long its flag stays set.
struct call_answer {
  std::int32_t result = 0;
  std::optional<record_patch<wheel_status>> status;
  std::optional<record_patch<wheel_description>> description;
  std::optional<name_slots> names;
  std::optional<std::uint32_t> motion_ms;
};

// An answer that holds for a run of consecutive calls, up to its last.
struct scripted_run : call_answer {
  std::uint64_t last_call = 0;
};

// The answers scripted for one operation: runs that do not overlap, by the
// number of each one's first call (from 1). A call's run is found in a time
// that grows with the logarithm of the number of runs, whatever their
// lengths: a scenario may script millions of calls.
class scripted_calls {
 public:
  using runs = std::map<std::uint64_t, scripted_run>;

  // The run that call `number` falls in, or end().
  [[nodiscard]] runs::const_iterator find(std::uint64_t number) const {
    auto run = runs_.upper_bound(number);
    if (run == runs_.begin()) return runs_.end();
    --run;
    return number <= run->second.last_call ? run : runs_.end();
  }
  [[nodiscard]] runs::const_iterator end() const { return runs_.end(); }
  // The answer of call `number`; std::out_of_range when none is scripted.
  [[nodiscard]] const call_answer &at(std::uint64_t number) const {
    const auto run = find(number);
    if (run == end()) throw std::out_of_range("call not scripted");
    return run->second;
  }
  [[nodiscard]] const runs &all() const { return runs_; }

  // The run from call `first`; the caller keeps runs from overlapping.
  void add(std::uint64_t first, const scripted_run &run) { runs_[first] = run; }
  void clear() { runs_.clear(); }

 private:
  runs runs_;
};

constexpr char first_wheel_letter = ZELM_FIRST_WHEEL_LETTER;
constexpr std::size_t wheel_letters = ZELM_WHEEL_LETTERS;

struct setup {
  std::vector<device_entry> devices;
  bool open_fails = false;
  wheel_status status{};
  wheel_description description{};
  wheel_description description_reread{};  // the second and later reads
  motion_setup motion;
  std::array<scripted_calls, ZELM_OPERATION_COUNT> results;
  name_slots wheel_names;
  std::array<name_slots, wheel_letters> filter_names;
};

// A scenario that cannot be used; the message says where and what is wrong.
class scenario_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `base` with the keys of a scenario's JSON text laid over it. Throws
// scenario_error: "line L, column C: ..." for JSON syntax, or "<key path>:
// ..." for a key or value that does not fit; nothing else.
setup parse(std::string_view json_text, setup base);

// The same, read from a file of at most largest_file bytes; the message
// starts with "scenario '<path>': ", the path escaped as every outside
// byte in a message is.
setup load_file(const std::string &path, setup base);

}  // namespace scenario

#endif  // SCENARIO_SCENARIO_H
