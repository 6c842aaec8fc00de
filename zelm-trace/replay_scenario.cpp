// zelm-trace scenario: a simulator scenario that gives back, call by call,
// what the recorded run was given: the device list of the first
// enumerate_wheels, whether the open failed, the first description, and
// under "results" every numbered call's result with what it gave back (each
// status and description read with all its fields and unread bytes, every
// name slot's 9 bytes, each motion's time from its call to the first status
// read that showed its flag clear). Consecutive calls of an operation given
// the same answer are written once, with their count, so that a recording
// of any length replays. A call marked as breaking the contract is counted
// but not scripted: the simulator refuses it again by itself. Reads past
// the recorded ones answer as the run's last status did: with its flag
// still set where the run's wait reached the program's limit, with its
// motion ended otherwise, so that a replay never waits longer than the run.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "zelm-trace/commands.h"
#include "zelm-trace/reading.h"

namespace zelm_trace {

namespace {

using json = nlohmann::ordered_json;
using trace::call;

// The largest scenario the simulator reads.
constexpr std::size_t largest_scenario = std::size_t{64} << 20;
// The longest motion the simulator takes, in ms.
constexpr std::int64_t longest_motion_ms = 2147483647;

// An open refused for this reason never reached the library.
constexpr const char *list_freed = "device list freed";

std::string utf8(const trace::serial_text &text) {
  std::string out;
  for (const char32_t code : text) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// A serial as the scenario takes it: text, or its character codes where it
// is not Unicode text (a lone surrogate).
json serial_json(const trace::device &entry) {
  if (entry.null_serial) return nullptr;
  const auto surrogate = [](char32_t code) { return code >= 0xD800 && code <= 0xDFFF; };
  if (std::none_of(entry.serial.begin(), entry.serial.end(), surrogate))
    return utf8(entry.serial);
  return std::vector<std::uint32_t>(entry.serial.begin(), entry.serial.end());
}

// A record as the scenario sets it: its fields in zelm.h's lists of them,
// each under its own name, then "unread" and the bytes that carry nothing.
json field_json(std::int16_t value) { return value; }
json field_json(std::uint8_t value) { return value; }
// The wheel's identifier as its byte.
json field_json(signed char letter) { return static_cast<std::uint8_t>(letter); }

#define ZELM_FIELD_JSON(field, offset) out[#field] = field_json(record.field);
#define ZELM_UNREAD_JSON(byte) record.byte,

json status_json(const wheel_status &record) {
  json out = json::object();
  ZELM_STATUS_FIELDS(ZELM_FIELD_JSON)
  out["unread"] = {ZELM_STATUS_UNREAD(ZELM_UNREAD_JSON)};
  return out;
}

json description_json(const wheel_description &record) {
  json out = json::object();
  ZELM_DESCRIPTION_FIELDS(ZELM_FIELD_JSON)
  out["unread"] = {ZELM_DESCRIPTION_UNREAD(ZELM_UNREAD_JSON)};
  return out;
}

#undef ZELM_FIELD_JSON
#undef ZELM_UNREAD_JSON

json names_json(const call &made) {
  json slots = json::array();
  const std::size_t count = trace::slot_count(trace::shape(made.op).contents);
  for (std::size_t slot = 0; slot < count; ++slot) slots.push_back(made.slots[slot]);
  return slots;
}

// One call's answer as the scenario scripts it.
struct answer {
  std::int32_t result = 0;
  trace::contents_kind gives = trace::contents_kind::none;
  wheel_status status{};
  wheel_description description{};
  trace::call names;  // its slots, for a names read
  std::optional<std::int64_t> motion_ms;

  [[nodiscard]] bool plain() const {
    return gives == trace::contents_kind::none && !motion_ms;
  }

  friend bool operator==(const answer &one, const answer &other) {
    if (one.result != other.result || one.gives != other.gives ||
        one.motion_ms != other.motion_ms)
      return false;
    switch (one.gives) {
      case trace::contents_kind::status:
        return std::memcmp(&one.status, &other.status, sizeof one.status) == 0;
      case trace::contents_kind::description:
        return std::memcmp(&one.description, &other.description, sizeof one.description) ==
               0;
      case trace::contents_kind::wheel_names:
      case trace::contents_kind::filter_names:
        return one.names.slots == other.names.slots;
      // A device list is the scenario's own; none is given with a result.
      case trace::contents_kind::none:
      case trace::contents_kind::device_list:
        break;
    }
    return true;
  }

  [[nodiscard]] json as_json(std::uint64_t count) const {
    if (plain() && count == 1) return result;
    json out = {{"result", result}};
    switch (gives) {
      case trace::contents_kind::status: out["status"] = status_json(status); break;
      case trace::contents_kind::description:
        out["description"] = description_json(description);
        break;
      case trace::contents_kind::wheel_names:
      case trace::contents_kind::filter_names:
        out["names"] = names_json(names);
        break;
      case trace::contents_kind::none:
      case trace::contents_kind::device_list:
        break;
    }
    if (motion_ms) out["motion_ms"] = *motion_ms;
    if (count > 1) out["count"] = count;
    return out;
  }
};

// Collects the scenario from the run's lines as they pass.
class scenario_builder final : public line_consumer {
 public:
  void restart() override { found_ = {}; }

  void take(const trace::line &read) override {
    if (read.kind != trace::line_kind::call) return;
    const call &made = read.call;
    if (made.op == zelm_operation_enumerate_wheels) {
      if (!found_.devices) found_.devices = read;
      return;
    }
    if (made.op == zelm_operation_open_zelm) {
      if (made.fault != list_freed && !found_.open_fails) found_.open_fails = made.null_result;
      return;
    }
    const auto op = static_cast<std::size_t>(made.op);
    const std::uint64_t number = ++found_.counts[op];
    if (!made.fault.empty()) return;
    const bool motion =
        made.op == zelm_operation_home_zelm || made.op == zelm_operation_move_zelm;
    if (motion && found_.waiting) {
      // Another motion took the waiting one's place: that one gets no time.
      add_waiting();
    }

    answer given;
    given.result = made.value;
    if (made.has_contents) given.gives = trace::shape(made.op).contents;
    switch (given.gives) {
      case trace::contents_kind::status:
        given.status = made.status;
        found_.last_status = made.status;
        if (made.status.homing != 0) found_.last_flag = made.status.homing;
        if (made.status.moving != 0) found_.last_flag = made.status.moving;
        end_wait(read.micros, made.status);
        break;
      case trace::contents_kind::description:
        given.description = made.description;
        if (!found_.description) found_.description = made.description;
        break;
      case trace::contents_kind::wheel_names:
      case trace::contents_kind::filter_names:
        given.names.op = made.op;
        given.names.slots = made.slots;
        break;
      // The device list is taken above, from the first listing.
      case trace::contents_kind::none:
      case trace::contents_kind::device_list:
        break;
    }
    if (motion && made.value == 0) {
      // Its time is known once a status read shows its flag clear.
      found_.waiting =
          pending{{op, number, given}, read.micros, made.op == zelm_operation_home_zelm};
      return;
    }
    add({op, number, given});
  }

  // The scenario, with what the replay cannot give back as recorded.
  json finish(const run_facts &run, std::vector<std::string> &warnings) {
    if (found_.waiting) add_waiting();
    for (std::size_t op = 0; op < found_.runs.size(); ++op) flush(op);
    json scenario = json::object();
    json devices = json::array();
    if (found_.devices) {
      const std::vector<trace::device> &listed = found_.devices->call.devices;
      std::transform(listed.begin(), listed.end(), std::back_inserter(devices),
                     [](const trace::device &entry) {
                       return json{{"type_id_1", entry.type_id_1},
                                   {"type_id_2", entry.type_id_2},
                                   {"serial_number", serial_json(entry)}};
                     });
      if (found_.devices->call.devices_cut)
        warnings.push_back("line " + std::to_string(found_.devices->number) +
                           ": the trace shows only the first " +
                           std::to_string(trace::longest_device_list) +
                           " entries of the device list: the replay lists those " +
                           std::to_string(trace::longest_device_list) + " alone");
    }
    scenario["devices"] = devices;
    if (found_.open_fails) scenario["open_fails"] = *found_.open_fails;
    if (found_.description) scenario["description"] = description_json(*found_.description);
    if (found_.last_status) {
      // Past the recorded reads: as the last one, its flag left as it read
      // only where the run's wait ran into the program's limit.
      const bool limit = run.outcome.kind == ending_kind::gave_up;
      wheel_status after = *found_.last_status;
      if (!limit) after.homing = after.moving = 0;
      scenario["status"] = status_json(after);
      json motion;
      motion["homing_reads"] = limit ? json("forever") : json(0);
      motion["moving_reads"] = limit ? json("forever") : json(0);
      if (limit && found_.last_flag != 0) motion["flag_value"] = found_.last_flag;
      scenario["motion"] = motion;
    }
    json results = json::object();
    for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
      if (found_.results[static_cast<std::size_t>(index)].empty()) continue;
      results[zelm_operation_name(static_cast<zelm_operation>(index))] =
          found_.results[static_cast<std::size_t>(index)];
    }
    if (!results.empty()) scenario["results"] = results;
    switch (run.outcome.kind) {
      case ending_kind::stopped:
      case ending_kind::crashed:
      case ending_kind::cut_short:
        warnings.push_back("line " + std::to_string(run.last_line) +
                           ": the recorded run ends there (" +
                           lowered(run.outcome.verdict) +
                           "): the replay gives back its calls up to there, and "
                           "then answers as a wheel whose motion has ended");
        break;
      case ending_kind::passed:
      case ending_kind::failed:
      case ending_kind::gave_up:
      case ending_kind::no_library:
        break;
    }
    return scenario;
  }

 private:
  // An answer and the call it answers: the call's operation, and its number
  // among that operation's calls.
  struct numbered_answer {
    std::size_t op = 0;
    std::uint64_t number = 0;
    answer given;
  };

  // A motion's answer, its time known once its wait ends.
  struct pending {
    numbered_answer motion;
    std::int64_t start_us = 0;
    bool homing = true;
  };

  struct run_of_answers {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    answer given;
  };

  static std::string lowered(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
  }

  void end_wait(std::int64_t at_us, const wheel_status &status) {
    if (!found_.waiting) return;
    const std::uint8_t flag = found_.waiting->homing ? status.homing : status.moving;
    if (flag != 0) return;
    found_.waiting->motion.given.motion_ms = std::min<std::int64_t>(
        longest_motion_ms,
        std::max<std::int64_t>(0, (at_us - found_.waiting->start_us + 500) / 1000));
    add_waiting();
  }

  void add_waiting() {
    add(found_.waiting->motion);
    found_.waiting.reset();
  }

  // A numbered answer; the same as the one before it, numbered next, joins
  // it. What an unscripted call answers (0, nothing given) is left out.
  void add(const numbered_answer &numbered) {
    const answer &given = numbered.given;
    const std::uint64_t number = numbered.number;
    run_of_answers &last = found_.runs[numbered.op];
    if (last.count > 0 && last.first + last.count == number && last.given == given) {
      ++last.count;
      return;
    }
    flush(numbered.op);
    if (given.plain() && given.result == 0) return;
    last = {number, 1, given};
  }

  void flush(std::size_t op) {
    run_of_answers &last = found_.runs[op];
    if (last.count == 0) return;
    found_.results[op][std::to_string(last.first)] = last.given.as_json(last.count);
    last = {};
  }

  // What the run's lines gave so far.
  struct found {
    std::optional<trace::line> devices;
    std::optional<bool> open_fails;
    std::optional<wheel_description> description;
    std::optional<wheel_status> last_status;
    std::uint8_t last_flag = 0;
    std::array<std::uint64_t, ZELM_OPERATION_COUNT> counts{};
    std::array<run_of_answers, ZELM_OPERATION_COUNT> runs{};
    std::array<json, ZELM_OPERATION_COUNT> results{};
    std::optional<pending> waiting;
  };
  found found_;
};

}  // namespace

int scenario_command(const command_options &options) {
  scenario_builder builder;
  reading read = read_run(options, false, &builder);
  std::vector<std::string> warnings = read.warnings;
  const json scenario = builder.finish(read.run, warnings);
  std::string text = scenario.dump(1) + "\n";
  if (text.size() > largest_scenario)
    warnings.push_back("the scenario is " + std::to_string(text.size() >> 20) +
                       " MiB, past the 64 MiB the simulator reads: it cannot be "
                       "replayed as it is");
  note_runs(options, read, warnings);
  write_output(options, read, text);
  return 0;
}

}  // namespace zelm_trace
