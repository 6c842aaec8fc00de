// libFuzzer entry: one run of the real run sequence per input, against the
// fake library, then the run's invariants. The run keeps no state of its
// own between calls, so every input runs in the same process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exerciser/exerciser.h"
#include "fuzz/fake_wheels.h"
#include "fuzz/output_capture.h"
#include "fuzz/run_checks.h"

namespace {

// A flag that never clears ends its wait after this long instead of a minute,
// so that no input holds a fuzz worker for long.
constexpr unsigned long fuzz_wait_limit_ms = 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::start_run(data, size);
  std::string output;
  int exit_code = 0;
  {
    fuzz::captured_stdout capture;
    exit_code = exerciser::run_exerciser(fuzz_wait_limit_ms);
    output = capture.text();
  }
  // ZELM_FUZZ_ECHO=1 shows each input's output, to check what a seed reaches.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  static const bool echo = std::getenv("ZELM_FUZZ_ECHO") != nullptr;
  if (echo) fuzz::print_output(output);
  fuzz::check_run(fuzz::finished_run(), output, exit_code);
  return 0;
}
