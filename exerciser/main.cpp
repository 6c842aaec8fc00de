#include <csignal>

#include "exerciser.h"

// Arguments are ignored, whatever their number.
int main() {
#if defined(SIGPIPE)
  // A reader that goes away must change nothing in the run: writes then fail
  // quietly, and every library call, shutdown included, is still made.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
  return run_exerciser();
}
