#include <windows.h>

#include "zelm-trace/command_files.h"
#include "zelm-trace/commands.h"
#include "zelm-trace/interrupt_tool.h"

namespace zelm_trace {

namespace {

// Runs on a thread the system starts for the event: the command is
// terminated, not exited, since exiting would wait for the locks (a
// stream's, the loader's) that the main thread may hold.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      // The line ends as standard error's other lines do here.
      constexpr char said[] = "zelm-trace: interrupted\r\n";
      DWORD written = 0;
      static_cast<void>(WriteFile(GetStdHandle(STD_ERROR_HANDLE), said,
                                  sizeof said - 1, &written, nullptr));
      // An output not yet complete never takes its place: open, it goes
      // once the process does (it was made to allow that).
      if (const wchar_t *const unfinished = unfinished_output(); unfinished != nullptr)
        static_cast<void>(DeleteFileW(unfinished));
      TerminateProcess(GetCurrentProcess(), exit_interrupted);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// A Ctrl-C the command was started ignoring (a new process group) stays
// ignored: the system then calls no handler for it.
void watch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

}  // namespace zelm_trace
