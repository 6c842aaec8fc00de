// How a run ended, from its facts and checks: the ending's kind, its
// verdict in a wheel owner's words, the check that fails with it, and what
// to do next: which part the evidence points at, the fact that says so,
// the next step and whom to send the page to.
#ifndef ZELM_TRACE_ENDING_H
#define ZELM_TRACE_ENDING_H

#include "zelm-trace/run_facts.h"

namespace zelm_trace {

// The facts' checks made: the ending they and the facts tell.
ending judge(const run_facts &run);

}  // namespace zelm_trace

#endif  // ZELM_TRACE_ENDING_H
