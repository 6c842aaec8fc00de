// zelm-trace scenario: a simulator scenario that gives back, call by call,
// what the recorded run was given: the device list of the first
// enumerate_wheels, whether the open failed, the first description, and
// under "results" every numbered call's result with what it gave back (each
// status and description read with all its fields and unread bytes, every
// name slot's 9 bytes, each motion's time from its call to the first status
// read that showed its flag clear). Consecutive calls of an operation given
// the same answer are written once, with their count, so that a recording
// of any length replays; each is kept as soon as it is known, as its record
// in its operation's spool, so that memory stays bounded too, and written
// out once the scenario's start before it is known. A call marked as
// breaking the contract is counted but not scripted: the simulator refuses
// it again by itself. Reads past the recorded ones answer as the run's last
// status did: with its flag still set where the run's wait reached the
// program's limit, with its motion ended otherwise, so that a replay never
// waits longer than the run.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "contract/contract.h"
#include "scenario/format.h"
#include "scenario/writer.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/reading.h"

namespace zelm_trace {

namespace {

using scenario::answer;
using scenario::json_text;
using trace::call;

// A run of answers kept until it is written: its numbers, what it gives (of
// the names, the slots in use alone), in a record of its own, its numbers
// in as few bytes as they need: most take one, and a status read's record
// its 12 bytes.
struct kept_run {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  answer given;
};

// The most bytes a kept run takes.
constexpr std::size_t longest_kept = 64 + sizeof(answer::names);

// Seven bits a byte, low first, the top bit set on all but the last.
void keep_number(std::string &records, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7U) records += static_cast<char>((value & 0x7FU) | 0x80U);
  records += static_cast<char>(value);
}

void keep_bytes(std::string &records, const void *bytes, std::size_t size) {
  records.append(static_cast<const char *>(bytes), size);
}

void keep(std::string &records, const kept_run &run) {
  const answer &given = run.given;
  // What it gives, and whether it has a motion time.
  records += static_cast<char>(static_cast<unsigned>(given.given) |
                               (given.motion_ms ? 4U : 0U));
  keep_number(records, run.first);
  keep_number(records, run.count);
  // Its result's sign in the low bit.
  const auto result = static_cast<std::uint32_t>(given.result);
  keep_number(records, given.result < 0 ? ~result << 1U | 1U : result << 1U);
  if (given.motion_ms) keep_number(records, *given.motion_ms);
  switch (given.given) {
    case answer::gives::status: keep_bytes(records, &given.status, sizeof given.status); break;
    case answer::gives::description:
      keep_bytes(records, &given.description, sizeof given.description);
      break;
    case answer::gives::names:
      records += static_cast<char>(given.name_slots);
      keep_bytes(records, given.names.data(), given.name_slots * sizeof(scenario::name_bytes));
      break;
    case answer::gives::nothing: break;
  }
}

// The kept runs again, in order, from their spool.
class kept_reader {
 public:
  explicit kept_reader(spool &from) : from_(from), buffer_(std::size_t{1} << 16) {}

  bool next(kept_run &run) {
    fill();
    if (at_ == end_) return false;
    const auto flags = static_cast<std::uint8_t>(byte());
    answer &given = run.given;
    given.given = static_cast<answer::gives>(flags & 3U);
    run.first = number();
    run.count = number();
    const auto result = static_cast<std::uint32_t>(number());
    given.result = static_cast<std::int32_t>((result & 1U) != 0 ? ~(result >> 1U) : result >> 1U);
    given.motion_ms = (flags & 4U) != 0
                          ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(number()))
                          : std::nullopt;
    switch (given.given) {
      case answer::gives::status: take(&given.status, sizeof given.status); break;
      case answer::gives::description: take(&given.description, sizeof given.description); break;
      case answer::gives::names:
        given.name_slots = byte();
        take(given.names.data(), given.name_slots * sizeof(scenario::name_bytes));
        break;
      case answer::gives::nothing: break;
    }
    return true;
  }

 private:
  // The longest run at hand, or all that is left.
  void fill() {
    if (end_ - at_ >= longest_kept) return;
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= at_;
    at_ = 0;
    while (end_ < longest_kept) {
      const std::size_t got = from_.read_back(buffer_.data() + end_, buffer_.size() - end_);
      if (got == 0) return;
      end_ += got;
    }
  }

  std::uint8_t byte() { return static_cast<std::uint8_t>(buffer_[at_++]); }
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t low = byte();
      value |= std::uint64_t{low & 0x7FU} << shift;
      if ((low & 0x80U) == 0) return value;
    }
  }
  void take(void *into, std::size_t size) {
    std::memcpy(into, buffer_.data() + at_, size);
    at_ += size;
  }

  spool &from_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// One operation's answers: the run of them under way, and those kept.
struct operation_answers {
  kept_run last;
  std::string records;  // kept, not yet in the spool
  spool spooled;
  std::uint64_t text_size = 0;  // of those kept, once written
  bool any = false;

  // Those kept, as the operation's members in "results".
  void write(output_file &out) {
    spooled.write(records);
    records.clear();
    kept_reader kept(spooled);
    // Written this much at a time.
    constexpr std::size_t piece = std::size_t{1} << 16;
    std::vector<char> text(piece + scenario::longest_answer);
    char *const start = text.data();
    char *at = start;
    bool after_others = false;
    kept_run run;
    while (kept.next(run)) {
      scenario::write_answer(at, after_others, run.first, run.given, run.count);
      after_others = true;
      if (static_cast<std::size_t>(at - start) >= piece) {
        out.write(start, static_cast<std::size_t>(at - start));
        at = start;
      }
    }
    out.write(start, static_cast<std::size_t>(at - start));
  }
};

// The scenario's text, in order: pieces written at the end, each followed
// by an operation's answers kept as the lines passed.
struct scenario_text {
  struct piece {
    std::string text;
    operation_answers *answers = nullptr;  // after the text
  };
  std::vector<piece> pieces;

  [[nodiscard]] std::uint64_t size() const {
    return std::accumulate(pieces.begin(), pieces.end(), std::uint64_t{0},
                           [](std::uint64_t bytes, const piece &each) {
                             return bytes + each.text.size() +
                                    (each.answers != nullptr ? each.answers->text_size : 0);
                           });
  }
  void write(output_file &out) const {
    for (const piece &each : pieces) {
      out.write(each.text);
      if (each.answers != nullptr) each.answers->write(out);
    }
  }
};

// Collects the scenario from the run's lines as they pass, each answer
// written once it is known: in the order of its operation's calls, into
// that operation's spool.
class scenario_builder final : public line_consumer {
 public:
  scenario_builder() : found_(std::make_unique<found>()) {}

  void restart() override { found_ = std::make_unique<found>(); }

  void take(const trace::line &read) override {
    if (read.kind != trace::line_kind::call) return;
    const call &made = read.call;
    if (made.op == zelm_operation_enumerate_wheels) {
      if (!found_->devices) found_->devices = read;
      return;
    }
    if (made.op == zelm_operation_open_zelm) {
      // One refused because the device list was freed never reached the
      // library.
      if (made.fault != contract::reason::list_freed && !found_->open_fails)
        found_->open_fails = made.null_result;
      return;
    }
    const auto op = static_cast<std::size_t>(made.op);
    const std::uint64_t number = ++found_->counts[op];
    if (!made.fault.empty()) return;
    const bool motion =
        made.op == zelm_operation_home_zelm || made.op == zelm_operation_move_zelm;
    if (motion && found_->waiting) {
      // Another motion took the waiting one's place: that one gets no time.
      add_waiting();
    }

    answer given;
    given.result = made.value;
    const trace::contents_kind contents =
        made.has_contents ? trace::shape(made.op).contents : trace::contents_kind::none;
    switch (contents) {
      case trace::contents_kind::status:
        given.given = answer::gives::status;
        given.status = made.status;
        found_->last_status = made.status;
        if (made.status.homing != 0) found_->last_flag = made.status.homing;
        if (made.status.moving != 0) found_->last_flag = made.status.moving;
        end_wait(read.micros, made.status);
        break;
      case trace::contents_kind::description:
        given.given = answer::gives::description;
        given.description = made.description;
        if (!found_->description) found_->description = made.description;
        break;
      case trace::contents_kind::wheel_names:
      case trace::contents_kind::filter_names:
        given.given = answer::gives::names;
        given.name_slots = trace::slot_count(contents);
        std::copy_n(made.slots.begin(), given.name_slots, given.names.begin());
        break;
      case trace::contents_kind::none:
      case trace::contents_kind::device_list: break;
    }
    if (motion && made.value == 0) {
      // Its time is known once a status read shows its flag clear.
      found_->waiting =
          pending{{op, number, given}, read.micros, made.op == zelm_operation_home_zelm};
      return;
    }
    add({op, number, given});
  }

  // What the first listing's line did not show whole: its entries past
  // the longest list, its serials past the longest serial.
  void cut_devices(std::vector<std::string> &warnings) const {
    const trace::call &listed = found_->devices->call;
    const std::string where = "line " + std::to_string(found_->devices->number) +
                              ": the trace shows only the first ";
    if (listed.devices_cut)
      warnings.push_back(where + std::to_string(trace::longest_device_list) +
                         " entries of the device list: the replay lists those " +
                         std::to_string(trace::longest_device_list) + " alone");
    const auto cut = static_cast<std::size_t>(
        std::count_if(listed.devices.begin(), listed.devices.end(),
                      [](const trace::device &entry) { return entry.serial_cut; }));
    if (cut > 0)
      warnings.push_back(where + std::to_string(trace::longest_serial) + " characters of " +
                         std::to_string(cut) + (cut == 1 ? " serial" : " serials") +
                         ": the replay gives those alone");
  }

  // The scenario, with what the replay cannot give back as recorded.
  scenario_text finish(const run_facts &run, std::vector<std::string> &warnings) {
    if (found_->waiting) add_waiting();
    for (std::size_t op = 0; op < found_->answers.size(); ++op) flush(op);
    scenario_text out;
    std::string text;
    json_text top(text);
    top.open_object();
    top.key(scenario::key::devices).open_array();
    if (found_->devices) {
      for (const trace::device &entry : found_->devices->call.devices)
        scenario::write_device(top, entry.type_id_1, entry.type_id_2,
                               entry.null_serial ? nullptr : &entry.serial);
      cut_devices(warnings);
    }
    top.close();
    if (found_->open_fails) top.key(scenario::key::open_fails).boolean(*found_->open_fails);
    if (found_->description) {
      top.key(scenario::key::description);
      scenario::write_description(top, *found_->description);
    }
    if (found_->last_status) {
      // Past the recorded reads: as the last one, its flag left as it read
      // only where the run's wait ran into the program's limit.
      const bool limit = run.outcome.kind == ending_kind::gave_up;
      wheel_status after = *found_->last_status;
      if (!limit) after.homing = after.moving = 0;
      top.key(scenario::key::status);
      scenario::write_status(top, after);
      top.key(scenario::key::motion);
      scenario::write_motion(top, limit,
                             limit && found_->last_flag != 0
                                 ? std::optional<std::uint8_t>(found_->last_flag)
                                 : std::nullopt);
    }
    bool any_results = false;
    for (std::size_t op = 0; op < found_->answers.size(); ++op) {
      operation_answers &answers = found_->answers[op];
      if (!answers.any) continue;
      if (!any_results) top.key(scenario::key::results).open_object();
      any_results = true;
      top.key(zelm_operation_name(static_cast<zelm_operation>(op))).open_object();
      top.members_elsewhere();
      out.pieces.push_back({std::move(text), &answers});
      text.clear();
      top.close();
    }
    if (any_results) top.close();
    top.close();
    text += '\n';
    out.pieces.push_back({std::move(text), nullptr});
    switch (family_of(run.outcome.kind)) {
      case ending_family::stopped:
      case ending_family::crashed:
      case ending_family::cut_short:
        warnings.push_back("line " + std::to_string(run.last_line) +
                           ": the recorded run ends there (" +
                           lowered(run.outcome.verdict) +
                           "): the replay gives back its calls up to there, and "
                           "then answers as a wheel whose motion has ended");
        break;
      case ending_family::passed:
      case ending_family::warnings:
      case ending_family::failed:
      case ending_family::gave_up:
      case ending_family::no_library: break;
    }
    return out;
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

  static std::string lowered(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
  }

  // Whole milliseconds, rounded half up, up to the longest motion: a time
  // that no arithmetic near the end of the time stamps' range overflows.
  static std::uint32_t motion_ms(std::int64_t start_us, std::int64_t end_us) {
    if (end_us <= start_us) return 0;
    const std::int64_t us = end_us - start_us;
    const std::int64_t ms = us / 1000 + (us % 1000 >= 500 ? 1 : 0);
    return static_cast<std::uint32_t>(std::min(ms, scenario::longest_motion_ms));
  }

  void end_wait(std::int64_t at_us, const wheel_status &status) {
    if (!found_->waiting) return;
    const std::uint8_t flag = found_->waiting->homing ? status.homing : status.moving;
    if (flag != 0) return;
    found_->waiting->motion.given.motion_ms = motion_ms(found_->waiting->start_us, at_us);
    add_waiting();
  }

  void add_waiting() {
    add(found_->waiting->motion);
    found_->waiting.reset();
  }

  // A numbered answer; the same as the one before it, numbered next, joins
  // it. What an unscripted call answers (0, nothing given) is left out.
  void add(const numbered_answer &numbered) {
    const answer &given = numbered.given;
    const std::uint64_t number = numbered.number;
    kept_run &last = found_->answers[numbered.op].last;
    if (last.count > 0 && last.first + last.count == number && last.given == given) {
      ++last.count;
      return;
    }
    flush(numbered.op);
    if (given.plain() && given.result == 0) return;
    last = {number, 1, given};
  }

  void flush(std::size_t op) {
    operation_answers &answers = found_->answers[op];
    kept_run &last = answers.last;
    if (last.count == 0) return;
    answers.text_size += scenario::answer_size(answers.any, last.first, last.given, last.count);
    keep(answers.records, last);
    answers.any = true;
    last = {};
    if (answers.records.size() >= std::size_t{1} << 16) {
      answers.spooled.write(answers.records);
      answers.records.clear();
    }
  }

  // What the run's lines gave so far.
  struct found {
    std::optional<trace::line> devices;
    std::optional<bool> open_fails;
    std::optional<wheel_description> description;
    std::optional<wheel_status> last_status;
    std::uint8_t last_flag = 0;
    std::array<std::uint64_t, ZELM_OPERATION_COUNT> counts{};
    std::array<operation_answers, ZELM_OPERATION_COUNT> answers;
    std::optional<pending> waiting;
  };
  std::unique_ptr<found> found_;
};

}  // namespace

int scenario_command(const command_options &options) {
  scenario_builder builder;
  // It shows neither the calls' rows nor a picture.
  reading read = read_run(options, false, &builder, nullptr, {false, false});
  std::vector<std::string> warnings = read.warnings;
  const scenario_text text = builder.finish(read.run, warnings);
  const std::uint64_t size = text.size();
  if (size > scenario::largest_file)
    warnings.push_back("the scenario is " + std::to_string(size >> 20) + " MiB, past the " +
                       scenario::largest_file_text +
                       " the simulator reads: it cannot be replayed as it is");
  note_runs(options, read, warnings);
  output_file out(options.output, read.input);
  text.write(out);
  out.close();
  return 0;
}

}  // namespace zelm_trace
