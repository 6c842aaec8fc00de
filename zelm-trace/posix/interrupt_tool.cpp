#include <csignal>

#include <unistd.h>

#include "zelm-trace/command_files.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/interrupt_tool.h"

namespace zelm_trace {

namespace {

void on_interrupt(int /*signal_number*/) {
  constexpr char said[] = "zelm-trace: interrupted\n";
  static_cast<void>(::write(STDERR_FILENO, said, sizeof said - 1));
  // An output not yet complete never takes its place.
  if (const char *const unfinished = unfinished_output(); unfinished != nullptr)
    static_cast<void>(::unlink(unfinished));
  ::_exit(exit_interrupted);
}

}  // namespace

void watch_interrupts() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_interrupt;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    // One the command was started ignoring (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

}  // namespace zelm_trace
