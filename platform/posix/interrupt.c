#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <unistd.h>

static const int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

static volatile sig_atomic_t noted_signal = 0;

/* Ends the process by the signal's default action, from the run or from the
   handler, where the signal is blocked: only calls that are safe in a
   signal handler. */
static void end_by(int signal_number) {
  struct sigaction default_action;
  sigset_t just_this;
  sigemptyset(&default_action.sa_mask);
  default_action.sa_handler = SIG_DFL;
  default_action.sa_flags = 0;
  (void)sigaction(signal_number, &default_action, NULL);
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  /* This thread's mask: a library's threads may run beside it. */
  (void)pthread_sigmask(SIG_UNBLOCK, &just_this, NULL);
  (void)raise(signal_number);
  /* The default action of all three ends the process; this is never
     reached unless something outside the program changed that. */
  _exit(128 + signal_number);
}

/* The first interrupt is noted for the run to shut down. A second one ends
   the process now: the call under way may never return. The output goes out
   line by line, so nothing printed is lost. */
static void on_interrupt(int signal_number) {
  if (noted_signal == 0) {
    noted_signal = signal_number;
    return;
  }
  end_by(signal_number);
}

void zelm_interrupt_watch(void) {
  struct sigaction action;
  size_t index;
  sigemptyset(&action.sa_mask);
  for (index = 0; index < sizeof interrupt_signals / sizeof *interrupt_signals;
       ++index)
    sigaddset(&action.sa_mask, interrupt_signals[index]);
  action.sa_handler = on_interrupt;
  /* Writes and reads that a signal comes into carry on: the run looks for
     the interrupt itself, between calls. */
  action.sa_flags = SA_RESTART;
  for (index = 0; index < sizeof interrupt_signals / sizeof *interrupt_signals;
       ++index) {
    struct sigaction started_with;
    if (sigaction(interrupt_signals[index], NULL, &started_with) != 0 ||
        started_with.sa_handler == SIG_IGN)
      continue;
    (void)sigaction(interrupt_signals[index], &action, NULL);
  }
}

int zelm_interrupted(void) { return noted_signal != 0; }

void zelm_interrupt_end(void) {
  if (noted_signal != 0) end_by(noted_signal);
}
