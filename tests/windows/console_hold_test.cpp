// Whether a program waits for a key before its console closes, by how it
// was started.
#include <gtest/gtest.h>

#include "platform/windows/console_hold.h"

namespace {

TEST(ConsoleHold, OnlyAConsoleOfItsOwnToReadAndType) {
  struct start {
    const char *how;
    unsigned long processes;  // on the console, this one too
    int input_is_console;
    int output_is_console;  // its output or its errors
    int wine_terminal;
    int waits;
  };
  const start starts[] = {
      {"a double click: a console of its own", 1, 1, 1, 0, 1},
      {"a Command Prompt, which shares the console", 2, 1, 1, 0, 0},
      {"zelm-trace record, or Record a run.cmd", 3, 1, 1, 0, 0},
      {"no console at all (a service, a pipe)", 0, 0, 0, 0, 0},
      {"a console of its own, its input a file: no key can come", 1, 0, 1, 0, 0},
      {"a console of its own, its output and errors files", 1, 1, 0, 0, 0},
      {"wine from a shell, whose terminal stays", 1, 1, 1, 1, 0},
  };
  for (const start &each : starts)
    EXPECT_EQ(zelm_console_hold_wanted(each.processes, each.input_is_console,
                                       each.output_is_console, each.wine_terminal),
              each.waits)
        << each.how;
}

}  // namespace
