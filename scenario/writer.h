// The scenario format's writer: each part of a scenario as zelm-trace writes
// it of a recorded run, under the keys the reader takes (format.h), in the
// layout of json_text.h.
#ifndef SCENARIO_WRITER_H
#define SCENARIO_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interface/zelm.h"
#include "scenario/json_text.h"

namespace scenario {

using name_bytes = std::array<std::uint8_t, ZELM_NAME_SLOT_SIZE>;

// A device entry; no serial: a null pointer.
void write_device(json_text &out, std::uint16_t type_id_1, std::uint16_t type_id_2,
                  const std::u32string *serial);
void write_status(json_text &out, const wheel_status &record);
void write_description(json_text &out, const wheel_description &record);
// The motion past the recorded reads: flags that never clear, with the
// value they read, or that read clear at once.
void write_motion(json_text &out, bool forever, std::optional<std::uint8_t> flag_value);

// What a numbered call answers.
struct answer {
  enum class gives : std::uint8_t { nothing, status, description, names };
  std::int32_t result = 0;
  gives given = gives::nothing;
  wheel_status status{};
  wheel_description description{};
  std::array<name_bytes, ZELM_WHEEL_NAME_SLOTS> names{};
  std::size_t name_slots = 0;  // of the operation's table
  std::optional<std::uint32_t> motion_ms;

  // Its result alone: no record, no motion time.
  [[nodiscard]] bool plain() const { return given == gives::nothing && !motion_ms; }
};
bool operator==(const answer &one, const answer &other);
inline bool operator!=(const answer &one, const answer &other) { return !(one == other); }

// The answer of call `first` and of the `count` - 1 after it, as a member
// of its operation's object in "results" (after others if `after_others`),
// in json_text's layout: written at `at`, which has room for longest_answer
// bytes, and `at` moved past it. Written straight, as a long scenario is
// made of little else.
void write_answer(char *&at, bool after_others, std::uint64_t first, const answer &given,
                  std::uint64_t count);
// The bytes write_answer would write, counted without writing them.
std::size_t answer_size(bool after_others, std::uint64_t first, const answer &given,
                        std::uint64_t count);
// Past the longest answer, one of every name slot with its call number,
// motion time and count.
constexpr std::size_t longest_answer =
    512 + std::size_t{ZELM_WHEEL_NAME_SLOTS} * (16 + std::size_t{ZELM_NAME_SLOT_SIZE} * 12);

}  // namespace scenario

#endif  // SCENARIO_WRITER_H
