// One simulated wheel: what its status and description reads report as it
// homes and moves, and what its name reads write.
#ifndef SIMULATOR_WHEEL_MODEL_H
#define SIMULATOR_WHEEL_MODEL_H

#include <chrono>
#include <cstdint>
#include <optional>

#include "interface/zelm.h"
#include "scenario/scenario.h"

namespace simulator {

using clock = std::chrono::steady_clock;

class wheel_model {
 public:
  explicit wheel_model(const scenario::setup &setup);

  // Each read counts against a motion that lasts a number of reads.
  wheel_status read_status(clock::time_point now);
  wheel_description read_description();

  // What a read answering `answer` leaves in the caller's record: a read
  // that succeeds gives the wheel's record, a failing one leaves the record
  // as it was; the answer's bytes go over either.
  void answer_status(wheel_status &record, const scenario::call_answer &answer,
                     clock::time_point now);
  void answer_description(wheel_description &record, const scenario::call_answer &answer);

  // The answer's motion time, when it gives one, replaces the scenario's.
  void home(clock::time_point now, const scenario::call_answer &answer = {});
  void move(std::int16_t target, clock::time_point now,
            const scenario::call_answer &answer = {});

  // The answer's names, when it gives them, replace the scenario's.
  void read_wheel_names(wheel_name_table &table,
                        const scenario::call_answer &answer = {}) const;
  void read_filter_names(std::uint8_t wheel_letter, filter_name_table &table,
                         const scenario::call_answer &answer = {}) const;

 private:
  struct motion {
    std::uint8_t wheel_status::*flag;
    bool homes;
    std::int16_t target;
    std::optional<clock::time_point> ends_at;  // a motion that lasts a time
    scenario::read_count reads_left;                     // otherwise
  };

  void start(std::uint8_t wheel_status::*flag, bool homes, std::int16_t target,
             std::optional<scenario::read_count> reads, double duration_ms,
             const scenario::call_answer &answer, clock::time_point now);
  static bool has_ended(const motion &running, clock::time_point now);
  void settle(clock::time_point now);

  const scenario::setup &setup_;
  wheel_status state_;  // flags as reported once no motion runs
  std::optional<motion> motion_;
  bool description_reported_ = false;
};

}  // namespace simulator

#endif  // SIMULATOR_WHEEL_MODEL_H
