/* A console program started by a double click gets a console of its own,
   which closes when the program ends and takes every message with it. Such
   a program waits for a key before it ends, with one line on the console
   saying so; from a Command Prompt, a script, a pipe or a file it ends as
   it always did, its output unchanged. (32-bit Windows.) */
#ifndef PLATFORM_WINDOWS_CONSOLE_HOLD_H
#define PLATFORM_WINDOWS_CONSOLE_HOLD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Whether to wait: only where the console holds this process alone (no
   Command Prompt or other program shares it: `processes` is what
   GetConsoleProcessList counted, 0 when it failed), its input is that
   console, so that a key can come, and its output or its errors go to it,
   so that there is something to read; and not where the console is the
   terminal that wine was started from (`wine_terminal`), which stays when
   the program ends, as a Command Prompt does. */
int zelm_console_hold_wanted(unsigned long processes, int input_is_console,
                             int output_is_console, int wine_terminal);

/* Decides, once and from how this process was started, and holds the
   console when the process exits (atexit), ends at an interrupt
   (zelm_console_hold_now) or not at all. Call it first thing. */
void zelm_console_hold_at_exit(void);

/* Where it was decided to: the line, then the wait for a key; once only.
   For the ends that leave without exit(). */
void zelm_console_hold_now(void);

/* Non-zero while the wait is under way: a console event then ends the
   process at once, nothing left to shut down. */
int zelm_console_holding(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_WINDOWS_CONSOLE_HOLD_H */
