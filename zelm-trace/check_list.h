// The checks of a run, in the run's order: what the interface promises of
// each call whose result the program judges and of each wait, what it
// only hopes for (a warning), and whether the run and its trace are whole.
// Each with its result and one line of evidence, from the run's facts.
#ifndef ZELM_TRACE_CHECK_LIST_H
#define ZELM_TRACE_CHECK_LIST_H

#include <vector>

#include "zelm-trace/run_facts.h"

namespace zelm_trace {

std::vector<check> make_checks(const run_facts &run);

// Whether a status read held the wait past the limit: the library's part
// in a wait that ended after it.
bool held_by_a_read(const motion &done, std::int64_t limit_us);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_CHECK_LIST_H
