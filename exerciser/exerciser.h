// The exerciser's run: lists the wheels, opens the first, reports, homes,
// sweeps and lists its names, then shuts down. Output goes to standard
// output; the result is the exit status, always 0.
#ifndef EXERCISER_EXERCISER_H
#define EXERCISER_EXERCISER_H

namespace exerciser {

// A wheel that never clears its flag must not hold the run for good: each
// status wait gives up after this long.
constexpr unsigned long status_wait_limit_ms = 60000;

// The run sequence alone, each status wait bounded by `wait_limit_ms`. After
// an interrupt it makes the shutdown calls and nothing else, and writes no
// message.
int run_exerciser(unsigned long wait_limit_ms);

// The whole program: the run with its output sent line by line, SIGPIPE
// ignored and interrupts watched; an interrupt ends the process, once the run
// has shut down, as it would have ended it at once, and a second one ends it
// at once.
int run_program(unsigned long wait_limit_ms);

}  // namespace exerciser

#endif  // EXERCISER_EXERCISER_H
