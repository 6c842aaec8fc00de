/* Runs a command and prints what it took: wall, user and system seconds, its
   peak memory in KiB and its exit status. Started from this small process,
   the command's peak is its own, not that of a large process that started
   it. Its output goes to nothing, or to the file -o names; -t ends it after
   that many seconds, its status then that of SIGKILL (137).

   Usage: zelm-bench-measure [-t SECONDS] [-o FILE] COMMAND [ARGUMENT...] */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t child;

static void time_is_up(int signal_number) {
  (void)signal_number;
  kill(child, SIGKILL);
}

int main(int argc, char **argv) {
  struct timespec start;
  struct timespec end;
  struct rusage usage;
  const char *output = "/dev/null";
  unsigned limit = 0;
  int status;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (strcmp(argv[first], "-t") == 0)
      limit = (unsigned)strtoul(argv[first + 1], NULL, 10);
    else if (strcmp(argv[first], "-o") == 0)
      output = argv[first + 1];
    else
      return 2;
    first += 2;
  }
  if (first >= argc) return 2;
  clock_gettime(CLOCK_MONOTONIC, &start);
  child = fork();
  if (child == 0) {
    /* What the command prints is not the figures. */
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int nothing = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    if (nothing >= 0) dup2(nothing, STDERR_FILENO);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  if (child < 0) return 1;
  if (limit > 0) {
    /* The wait goes on once the alarm has ended the command. */
    static struct sigaction on_alarm;
    on_alarm.sa_handler = time_is_up;
    on_alarm.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &on_alarm, NULL);
    alarm(limit);
  }
  if (wait4(child, &status, 0, &usage) != child) return 1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.6f %ld.%06ld %ld.%06ld %ld %d\n",
         (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9,
         (long)usage.ru_utime.tv_sec, (long)usage.ru_utime.tv_usec,
         (long)usage.ru_stime.tv_sec, (long)usage.ru_stime.tv_usec, usage.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
