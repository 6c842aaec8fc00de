#include "platform/interrupt.h"

#include <windows.h>

#include "platform/windows/console_hold.h"

/* What a process ended by Ctrl-C exits with. */
#define ZELM_CONTROL_C_EXIT 0xC000013AU

static volatile LONG interrupt_noted = 0;
/* The console is closing: nothing is left to wait for a key on. */
static volatile LONG closing = 0;

/* Runs on a thread of its own that the system starts for each event. */
static BOOL WINAPI on_console_event(DWORD event) {
  /* The run is over and waits for a key: the window closed ends it now. */
  if (zelm_console_holding()) TerminateProcess(GetCurrentProcess(), ZELM_CONTROL_C_EXIT);
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (event == CTRL_CLOSE_EVENT) InterlockedExchange(&closing, 1);
      /* A second event ends the process now, with a Ctrl-C's status: the
         call under way may never return. Terminated, not exited: exiting
         runs the DLLs' own shutdown, which that call's locks can block.
         The output is unbuffered, so nothing printed is lost. */
      if (InterlockedExchange(&interrupt_noted, 1) != 0)
        TerminateProcess(GetCurrentProcess(), ZELM_CONTROL_C_EXIT);
      /* The system ends the process as soon as a close event's handler
         returns: hold it here while the run shuts down, which then ends the
         process itself (the system allows some seconds). */
      if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void zelm_interrupt_watch(void) {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int zelm_interrupted(void) {
  return InterlockedCompareExchange(&interrupt_noted, 0, 0) != 0;
}

void zelm_interrupt_end(void) {
  if (!zelm_interrupted()) return;
  /* Stopped by Ctrl-C in a window of its own: what was printed stays on
     the screen until a key is pressed. */
  if (InterlockedCompareExchange(&closing, 0, 0) == 0) zelm_console_hold_now();
  ExitProcess(ZELM_CONTROL_C_EXIT);
}
