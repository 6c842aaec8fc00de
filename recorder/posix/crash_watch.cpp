// The fatal signals of a crash: each handler writes the crash line of the
// call under way, then gives the signal back to the action that was there
// before, so that the process ends as it would have without the recorder.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "recorder/crash_watch.h"

namespace recorder {

namespace {

struct fatal_signal {
  int number;
  const char *what;
};

constexpr fatal_signal fatal_signals[] = {
    {SIGSEGV, "signal SIGSEGV"}, {SIGBUS, "signal SIGBUS"},
    {SIGILL, "signal SIGILL"},   {SIGFPE, "signal SIGFPE"},
    {SIGABRT, "signal SIGABRT"},
};
constexpr std::size_t fatal_count = std::size(fatal_signals);

const crash_watch *watched = nullptr;
struct sigaction before[fatal_count];

// Where the handler runs when the crash is a stack overflow, for the thread
// of the program's calls, if the program gave it none.
alignas(16) char alternate_stack[64 * 1024];

void on_fatal_signal(int number, siginfo_t *info, void * /*context*/) {
  const int saved = errno;
  for (std::size_t index = 0; index < fatal_count; ++index) {
    if (fatal_signals[index].number != number) continue;
    // A trace reader that has gone must not turn the crash into a SIGPIPE.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, &ignore, &pipe_action);
    watched->crashed(fatal_signals[index].what);
    sigaction(SIGPIPE, &pipe_action, nullptr);
    // The action before takes the signal: a fault comes again as the
    // instruction is retried, with its own details; a signal that was sent
    // is sent again, and arrives once this handler has returned.
    sigaction(number, &before[index], nullptr);
    if (info == nullptr || info->si_code <= 0)
      static_cast<void>(raise(number));
  }
  errno = saved;
}

}  // namespace

void watch_crashes(const crash_watch &watch) {
  if (watched != nullptr) return;
  watched = &watch;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = alternate_stack;
    ours.ss_size = sizeof alternate_stack;
    sigaltstack(&ours, nullptr);
  }
  struct sigaction handler {};
  handler.sa_sigaction = on_fatal_signal;
  handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&handler.sa_mask);
  for (std::size_t index = 0; index < fatal_count; ++index)
    sigaction(fatal_signals[index].number, &handler, &before[index]);
}

}  // namespace recorder
