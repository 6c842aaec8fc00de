// What every run must satisfy, whatever the library answered.
#ifndef FUZZ_RUN_CHECKS_H
#define FUZZ_RUN_CHECKS_H

#include <string_view>

#include "fuzz/fake_wheels.h"

namespace fuzz {

// Stops the process with a message, the output and the calls if the run
// broke an invariant.
void check_run(const run_record &run, std::string_view output, int exit_code);

// The output, escaped, on stderr.
void print_output(std::string_view output);

}  // namespace fuzz

#endif  // FUZZ_RUN_CHECKS_H
