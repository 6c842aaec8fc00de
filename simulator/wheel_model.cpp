/*
 * Simulates homing and moving without a timer or thread: a motion is only recorded when it starts,
 * and its effect is applied later, when somebody asks. Status reads, homes and moves therefore
 * call settle() first, which folds a finished motion into state_. A motion ends either at a time
 * point or after a number of status reads, and start() picks which. Name reads touch none of this
 * state.
 */
#include "simulator/wheel_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace simulator {

namespace {

// Longer motions are cut here, well inside what the clock can count.
constexpr double longest_motion_ms = 1e12;

// Writes the names given, slot by slot; a slot without a name, and every
// slot after the list, keeps what the caller had there.
void write_names(const scenario::name_slots &names, char (*slots)[ZELM_NAME_SLOT_SIZE]) {
  // Nothing is bounded here: the list must fit the table and each name its slot. A name that fills
  // its slot exactly gets no terminator.
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (!names[index]) continue;
    const std::string &name = *names[index];
    std::memcpy(slots[index], name.data(), name.size());
    if (name.size() < ZELM_NAME_SLOT_SIZE) slots[index][name.size()] = '\0';
  }
}

}  // namespace

wheel_model::wheel_model(const scenario::setup &setup)
    : setup_(setup), state_(setup.status) {}

wheel_status wheel_model::read_status(clock::time_point now) {
  settle(now);
  wheel_status status = state_;
  if (motion_) {
    status.*(motion_->flag) = setup_.motion.flag_value;
    scenario::read_count &left = motion_->reads_left;
    // The flag goes into the copy, and the count drops after it is reported. With 2 reads left,
    // two reads show the flag and the third settles and shows the target. The count cannot pass
    // below 0, because settle() has already removed a motion at 0.
    if (!motion_->ends_at && !left.forever) --left.reads;
  }
  return status;
}

wheel_description wheel_model::read_description() {
  // The first successful read gives one description and later ones the other; a failing read does
  // not get here and so does not count.
  const wheel_description &description =
      description_reported_ ? setup_.description_reread : setup_.description;
  description_reported_ = true;
  return description;
}

void wheel_model::answer_status(wheel_status &record, const scenario::call_answer &answer,
                                clock::time_point now) {
  // A negative result skips read_status(), so a failed read uses up none of a motion's reads.
  if (answer.result >= 0) record = read_status(now);
  if (answer.status) answer.status->apply(record);
}

void wheel_model::answer_description(wheel_description &record,
                                     const scenario::call_answer &answer) {
  if (answer.result >= 0) record = read_description();
  if (answer.description) answer.description->apply(record);
}

void wheel_model::home(clock::time_point now, const scenario::call_answer &answer) {
  settle(now);
  start(&wheel_status::homing, true, 1, setup_.motion.homing_reads,
        setup_.motion.homing_ms, answer, now);
}

void wheel_model::move(std::int16_t target, clock::time_point now,
                       const scenario::call_answer &answer) {
  // Settling first measures the distance from where a finished motion arrived. The path is direct,
  // without wrapping round: from 2 to 5 at 100 ms a position takes 300 ms before scaling.
  settle(now);
  const int distance = std::abs(target - state_.position);
  start(&wheel_status::moving, false, target, setup_.motion.moving_reads,
        static_cast<double>(setup_.motion.position_ms) * distance, answer, now);
}

void wheel_model::read_wheel_names(wheel_name_table &table,
                                   const scenario::call_answer &answer) const {
  write_names(answer.names ? *answer.names : setup_.wheel_names, table.names);
}

void wheel_model::read_filter_names(std::uint8_t wheel_letter,
                                    filter_name_table &table,
                                    const scenario::call_answer &answer) const {
  if (answer.names) {
    write_names(*answer.names, table.names);
    return;
  }
  const auto index =
      static_cast<std::size_t>(wheel_letter - scenario::first_wheel_letter);
  // A letter below the first wraps to a huge index, which is never used, and an unknown letter
  // leaves the table as it was.
  if (wheel_letter < scenario::first_wheel_letter || index >= scenario::wheel_letters) return;
  write_names(setup_.filter_names[index], table.names);
}

// A new motion replaces one still running, which stops where it was.
void wheel_model::start(std::uint8_t wheel_status::*flag, bool homes,
                        std::int16_t target, std::optional<scenario::read_count> reads,
                        double duration_ms, const scenario::call_answer &answer,
                        clock::time_point now) {
  // A scripted time also overrides a scenario that counts reads, and is still scaled below.
  if (answer.motion_ms) {
    reads.reset();
    duration_ms = *answer.motion_ms;
  }
  // Flags set by the scenario's initial status end with the first motion, since state_ holds what
  // is reported at rest.
  state_.homing = 0;
  state_.moving = 0;
  motion_ =
      motion{flag, homes, target, std::nullopt, reads.value_or(scenario::read_count{})};
  if (!reads) {
    // Capped before the cast, as a double too large for the clock's integer count has no defined
    // conversion. On a nanosecond clock the cap is 1e18, within 64 bits.
    const double scaled_ms =
        std::min(duration_ms * setup_.motion.time_scale, longest_motion_ms);
    motion_->ends_at =
        now + std::chrono::duration_cast<clock::duration>(
                  std::chrono::duration<double, std::milli>(scaled_ms));
  }
}

bool wheel_model::has_ended(const motion &running, clock::time_point now) {
  if (running.ends_at) return now >= *running.ends_at;
  return !running.reads_left.forever && running.reads_left.reads == 0;
}

void wheel_model::settle(clock::time_point now) {
  if (!motion_ || !has_ended(*motion_, now)) return;
  // Position changes only here, in one jump, so a motion replaced early leaves the old position,
  // and a replaced homing does not set homed.
  state_.position = motion_->target;
  if (motion_->homes) state_.homed = 1;
  motion_.reset();
}

}  // namespace simulator
