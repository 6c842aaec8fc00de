#include "platform/windows/console_hold.h"

#include <stdlib.h>
#include <windows.h>

static volatile LONG wanted = 0;
static volatile LONG held = 0;
static volatile LONG holding = 0;

int zelm_console_hold_wanted(unsigned long processes, int input_is_console,
                             int output_is_console, int wine_terminal) {
  return processes == 1 && input_is_console && output_is_console && !wine_terminal;
}

static int is_console(DWORD which) {
  DWORD mode = 0;
  HANDLE handle = GetStdHandle(which);
  return handle != NULL && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

static void hold_at_exit(void) { zelm_console_hold_now(); }

/* Under wine, a program started from a shell has that shell's terminal as a
   console of its own; one started by a launcher that asked for a window
   (wine's start, a file manager) does not. */
static int wine_terminal(void) {
  STARTUPINFOW start;
  const HMODULE system = GetModuleHandleW(L"ntdll.dll");
  if (system == NULL || GetProcAddress(system, "wine_get_version") == NULL) return 0;
  GetStartupInfoW(&start);
  return (start.dwFlags & STARTF_USESHOWWINDOW) == 0;
}

void zelm_console_hold_at_exit(void) {
  DWORD processes[2];
  const DWORD count = GetConsoleProcessList(processes, 2);
  if (!zelm_console_hold_wanted(count, is_console(STD_INPUT_HANDLE),
                                is_console(STD_OUTPUT_HANDLE) ||
                                    is_console(STD_ERROR_HANDLE),
                                wine_terminal()))
    return;
  InterlockedExchange(&wanted, 1);
  (void)atexit(hold_at_exit);
}

/* A key that was pressed: not its release, nor Shift, Ctrl or Alt alone. */
static int key_pressed(const INPUT_RECORD *event) {
  if (event->EventType != KEY_EVENT || !event->Event.KeyEvent.bKeyDown)
    return 0;
  switch (event->Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
      return 0;
    default:
      return 1;
  }
}

void zelm_console_hold_now(void) {
  static const wchar_t line[] = L"Press a key to close this window.";
  HANDLE input;
  HANDLE output;
  DWORD mode = 0;
  DWORD count = 0;
  CONSOLE_SCREEN_BUFFER_INFO screen;
  INPUT_RECORD event;
  if (InterlockedCompareExchange(&wanted, 0, 0) == 0 ||
      InterlockedExchange(&held, 1) != 0)
    return;
  /* The console itself, whatever the standard handles became. */
  input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                      NULL);
  output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                       NULL);
  if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE &&
      GetConsoleMode(input, &mode) != 0) {
    /* On a line of its own, after a message that ended without one. */
    if (GetConsoleScreenBufferInfo(output, &screen) != 0 &&
        screen.dwCursorPosition.X != 0)
      (void)WriteConsoleW(output, L"\r\n", 2, &count, NULL);
    (void)WriteConsoleW(output, line, (DWORD)(sizeof line / sizeof *line - 1),
                        &count, NULL);
    /* Keys typed during the run are not the answer; Ctrl-C is a key. */
    (void)FlushConsoleInputBuffer(input);
    (void)SetConsoleMode(input, 0);
    InterlockedExchange(&holding, 1);
    while (ReadConsoleInputW(input, &event, 1, &count) != 0 &&
           (count == 0 || !key_pressed(&event))) {
    }
    InterlockedExchange(&holding, 0);
    (void)SetConsoleMode(input, mode);
    (void)WriteConsoleW(output, L"\r\n", 2, &count, NULL);
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
}

int zelm_console_holding(void) {
  return InterlockedCompareExchange(&holding, 0, 0) != 0;
}
