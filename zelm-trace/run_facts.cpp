/*
 * Derives answers from a finished run_facts without changing it: the family an ending belongs to,
 * the wheel's filter count, whether the recorder wrote the trace, and the motions a picture draws.
 */
#include "zelm-trace/run_facts.h"

namespace zelm_trace {

ending_family family_of(ending_kind kind) {
  switch (kind) {
    case ending_kind::passed: return ending_family::passed;
    case ending_kind::warnings: return ending_family::warnings;
    case ending_kind::no_wheel:
    case ending_kind::open_failed:
    case ending_kind::status_failed:
    case ending_kind::description_failed:
    case ending_kind::homing_refused:
    case ending_kind::move_refused:
    case ending_kind::program_contract:
    case ending_kind::library_contract: return ending_family::failed;
    case ending_kind::gave_up:
    case ending_kind::past_limit: return ending_family::gave_up;
    case ending_kind::crashed: return ending_family::crashed;
    case ending_kind::stopped: return ending_family::stopped;
    case ending_kind::never_returned:
    case ending_kind::cut_short:
    case ending_kind::trace_stops:
    case ending_kind::trace_gap: return ending_family::cut_short;
    case ending_kind::no_library: return ending_family::no_library;
  }
  return ending_family::failed;
}

std::int16_t run_facts::filter_count() const {
  // The read after homing wins over the first one: counts of 5 and then 6 give 6. With neither,
  // the answer is 0.
  if (reread) return reread->filter_count;
  if (description) return description->filter_count;
  return 0;
}

bool run_facts::recorded() const {
  return named_calls || (header && header->writer == "recorder");
}

std::vector<motion> motions_to_draw(const run_facts &run) {
  if (run.motion_bins.empty()) return run.drawn_motions;
  std::vector<motion> drawn;
  for (const motion_bin &bin : run.motion_bins) {
    // A bin of 2 homings and 3 moves gives two motions over the same span, homing first; a kind
    // with no motions gives none.
    for (const bool homing : {true, false}) {
      if ((homing ? bin.homings : bin.moves) == 0) continue;
      motion each;
      each.homing = homing;
      each.target = bin.last_target;
      each.start_us = bin.first_us;
      each.end_us = bin.last_us;
      each.reads = 1;  // each waited
      // The bin does not say which kind failed to end, so one unended motion marks both.
      each.end = bin.unended > 0 ? bin.last_end : motion_end::ended;
      drawn.push_back(each);
    }
  }
  return drawn;
}

}  // namespace zelm_trace
