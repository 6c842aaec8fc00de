// An interrupt ends zelm-trace at once, whatever it waits on or works
// through, with one line on standard error and status 130.
#ifndef ZELM_TRACE_INTERRUPT_TOOL_H
#define ZELM_TRACE_INTERRUPT_TOOL_H

namespace zelm_trace {

// Also: a reader of standard output that goes away makes writes fail
// (reported as such) rather than end the command unsaid.
void watch_interrupts();

}  // namespace zelm_trace

#endif  // ZELM_TRACE_INTERRUPT_TOOL_H
