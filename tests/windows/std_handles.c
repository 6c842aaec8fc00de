/* Runs a program with a standard handle as Windows makes it, where under
   wine a POSIX pipe or file does not show what the program looks for; its
   other handles are this one's, and it exits with the program's status.

     std_handles --empty-pipe PROGRAM ARGUMENT...
         standard input a pipe whose writer left without writing
     std_handles --append FILE PROGRAM ARGUMENT...
         standard output FILE, opened to append as the shell's >> does */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#define NOT_STARTED 125

int main(int argc, char **argv) {
  const int empty_pipe = argc > 1 && strcmp(argv[1], "--empty-pipe") == 0;
  const int append = argc > 2 && strcmp(argv[1], "--append") == 0;
  const int first = empty_pipe ? 2 : append ? 3 : argc;
  char command[4096] = "";
  size_t used = 0;
  for (int index = first; index < argc; ++index) {
    const int wrote = snprintf(command + used, sizeof command - used, "%s\"%s\"",
                               index > first ? " " : "", argv[index]);
    if (wrote < 0 || (size_t)wrote >= sizeof command - used) return NOT_STARTED;
    used += (size_t)wrote;
  }
  if (used == 0) return NOT_STARTED;

  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  STARTUPINFOA start;
  memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE given = NULL;
  if (empty_pipe) {
    HANDLE writer = NULL;
    if (!CreatePipe(&given, &writer, &inherited, 0)) return NOT_STARTED;
    CloseHandle(writer);
    start.hStdInput = given;
  } else {
    given = CreateFileA(argv[2], FILE_APPEND_DATA | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (given == INVALID_HANDLE_VALUE) return NOT_STARTED;
    start.hStdOutput = given;
  }
  PROCESS_INFORMATION started;
  if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &start,
                      &started))
    return NOT_STARTED;
  CloseHandle(given);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = NOT_STARTED;
  GetExitCodeProcess(started.hProcess, &status);
  return (int)status;
}
