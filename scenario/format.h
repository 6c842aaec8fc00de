// The scenario format's names and bounds, each given once: the keys as the
// simulator reads them and zelm-trace writes them, the largest file the
// simulator reads, the longest motion and the most reads it takes. The
// fields of the two records are zelm.h's own lists (ZELM_STATUS_FIELDS,
// ZELM_DESCRIPTION_FIELDS), each under its field's name.
#ifndef SCENARIO_FORMAT_H
#define SCENARIO_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace scenario {

// The largest scenario file read, and how messages name it.
constexpr std::size_t largest_file = std::size_t{64} << 20;
constexpr const char *largest_file_text = "64 MiB";

// The longest motion, in ms, and the most status reads a flag stays set.
constexpr std::int64_t longest_motion_ms = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t most_reads = std::numeric_limits<std::int32_t>::max();

namespace key {

// The scenario's own.
inline constexpr std::string_view devices = "devices";
inline constexpr std::string_view open_fails = "open_fails";
inline constexpr std::string_view status = "status";  // an answer's too
inline constexpr std::string_view description = "description";  // an answer's too
inline constexpr std::string_view description_reread = "description_reread";
inline constexpr std::string_view motion = "motion";
inline constexpr std::string_view results = "results";
inline constexpr std::string_view wheel_names = "wheel_names";
inline constexpr std::string_view filter_names = "filter_names";

// A device entry's.
inline constexpr std::string_view type_id_1 = "type_id_1";
inline constexpr std::string_view type_id_2 = "type_id_2";
inline constexpr std::string_view serial_number = "serial_number";

// A record's bytes that carry nothing, after its fields.
inline constexpr std::string_view unread = "unread";

// The motion's.
inline constexpr std::string_view homing_ms = "homing_ms";
inline constexpr std::string_view position_ms = "position_ms";
inline constexpr std::string_view time_scale = "time_scale";
inline constexpr std::string_view homing_reads = "homing_reads";
inline constexpr std::string_view moving_reads = "moving_reads";
inline constexpr std::string_view flag_value = "flag_value";
// The reads of a flag that never clears.
inline constexpr std::string_view forever = "forever";

// An answer's, with status and description.
inline constexpr std::string_view result = "result";
inline constexpr std::string_view names = "names";
inline constexpr std::string_view motion_ms = "motion_ms";
inline constexpr std::string_view count = "count";

}  // namespace key

}  // namespace scenario

#endif  // SCENARIO_FORMAT_H
